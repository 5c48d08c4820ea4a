#include "qt/QtSurface.h"

#include "ports/AppFolder.h"
#include "qt/Twips.h"

#include <QFile>
#include <QGlyphRun>
#include <QImageReader>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cstdint>

#include <fcntl.h>
#include <unistd.h>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace qtui {

namespace {
QRectF toPixels(double x, double y, double w, double h) {
    return {x / kTwips, y / kTwips, w / kTwips, h / kTwips};
}
} // namespace

QtSurface::QtSurface(QWidget *parent, ViewTime &time)
    : QWidget(parent), m_time(time), m_repaintTimer(time.timer([this] { repaintChanged(); })),
      m_metrics(m_font) {
    m_lineHeight = m_metrics.height();
    m_asciiWidths.fill(-1);
    // The surface paints its whole repainted area itself (colour, then picture), so Qt need not fill it
    // first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setAutoFillBackground(false);
}

void QtSurface::setDrawFont(const QFont &font) {
    m_font = font;
    m_metrics = QFontMetricsF(font);
    m_lineHeight = m_metrics.height();
    m_widths.clear();
    m_asciiWidths.fill(-1);
    m_rawFont = QRawFont::fromFont(font);
    m_glyphs.clear();
}

void QtSurface::scheduleUpdate(const QRectF &changed) {
    // Characters arrive one at a time: gather what they cover and repaint it once, after the handler.
    if (changed.isEmpty())
        m_dirtyAll = true;
    else
        m_dirty = m_dirty.isEmpty() ? changed : m_dirty.united(changed);
    queueRepaint();
}

void QtSurface::queueRepaint() {
    if (m_updatePending)
        return;
    m_updatePending = true;
    // After a quiet spell at once (once the running handler is done), else kRepaintGapMs after the last
    // repaint.
    const int gap = m_turningPaints >= 2 ? kTurningGapMs : kRepaintGapMs;
    const std::int64_t wait = m_paintedAt ? gap - (m_time.ms() - *m_paintedAt) : 0;
    if (wait > 0)
        m_repaintTimer->start(wait);
    else
        QMetaObject::invokeMethod(this, &QtSurface::repaintChanged, Qt::QueuedConnection);
}

void QtSurface::repaintChanged() {
    if (!m_updatePending)
        return;
    m_updatePending = false;
    m_repaintTimer->stop();
    takeNewBounds();
    if (m_dirtyAll)
        update();
    else if (!m_dirty.isEmpty())
        update(m_dirty.toAlignedRect().adjusted(-2, -2, 2, 2));
    m_dirty = QRectF();
    m_dirtyAll = false;
}

void QtSurface::takeNewBounds() {
    if (!m_newBounds.any())
        return;
    const QRectF covered = m_newBounds.rect();
    m_newBounds = Bounds();
    m_dirty = m_dirty.isEmpty() ? covered : m_dirty.united(covered);
    m_drawnBounds = m_drawnBounds.isEmpty() ? covered : m_drawnBounds.united(covered);
}

void QtSurface::print(double x, double y, std::u16string_view text) {
    if (text.empty())
        return;
    Text t{static_cast<float>(x / kTwips), static_cast<float>(y / kTwips), text[0]};
    double w = 0;
    if (text.size() > 1) {
        t.longText = static_cast<int>(m_longTexts.size());
        m_longTexts.push_back(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())));
        w = m_metrics.horizontalAdvance(m_longTexts.back());
    } else {
        w = charWidth(text[0]) / kTwips;
    }
    m_texts.push_back(t);
    // What new characters cover, as plain numbers: it becomes a rectangle once per repaint.
    m_newBounds.add(t.x, t.y, t.x + static_cast<float>(w) + 1, t.y + static_cast<float>(m_lineHeight) + 1);
    queueRepaint();
}

double QtSurface::charWidth(char16_t c) {
    if (c < m_asciiWidths.size() && m_asciiWidths[c] >= 0)
        return m_asciiWidths[c];
    const auto it = m_widths.constFind(c);
    if (it != m_widths.constEnd())
        return *it;
    const double w = m_metrics.horizontalAdvance(QChar(c)) * kTwips;
    if (c < m_asciiWidths.size())
        m_asciiWidths[c] = w;
    else
        m_widths.insert(c, w);
    return w;
}

double QtSurface::textWidth(std::u16string_view text) {
    if (text.size() == 1)
        return charWidth(text[0]);
    return m_metrics.horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))) *
           kTwips;
}

void QtSurface::cls() {
    // Only where something was drawn needs repainting.
    takeNewBounds();
    QRectF drawn = m_drawnBounds;
    for (const auto &pic : m_pictures)
        drawn = drawn.united(pic.rect);
    m_texts.clear();
    m_longTexts.clear();
    m_pictures.clear();
    m_drawnBounds = QRectF();
    m_pageSincePaint = true;
    if (!drawn.isEmpty())
        scheduleUpdate(drawn);
}

namespace {

// The identity of a file as far as a cached picture is concerned.
bool fileIdentity(const std::filesystem::path &file, std::filesystem::file_time_type &written,
                  std::uintmax_t &bytes) {
    std::error_code ec;
    written = std::filesystem::last_write_time(file, ec);
    bytes = ec ? 0 : std::filesystem::file_size(file, ec);
    return !ec;
}

#ifdef __linux__
struct Mapping {
    void *at;
    std::size_t length;
};

void unmap(void *mapping) {
    const auto *m = static_cast<Mapping *>(mapping);
    ::munmap(m->at, m->length);
    delete m;
}
#endif

// Decodes a picture on a thread of its own; given a size, scales it to that size there as paintPicture scales
// a picture (a pixmap scaled is its image scaled), so the result is the same.
std::future<QImage> decodeLater(const std::filesystem::path &file, QSize scaledTo = {}) {
    return std::async(std::launch::async, [name = QString::fromStdString(file.string()), scaledTo] {
        QImage image = decodePicture(name);
        if (!scaledTo.isEmpty() && !image.isNull() && image.size() != scaledTo)
            image = image.scaled(scaledTo, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return image;
    });
}

} // namespace

bool openPicture(const QString &name, QFile &file) {
    const int fd = ports::openRegularFile(name.toStdString(), O_RDONLY);
    if (fd < 0)
        return false;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QImage readPicture(const QString &name) {
    QFile file;
    if (!openPicture(name, file))
        return QImage();
    return QImageReader(&file).read();
}

// A picture the size of the screen spans some 2,000 small pages, and touching each for the first time costs
// several times what decoding the picture does (most of all on a virtual machine); in large pages it is a
// few.
QImage decodePicture(const QString &name) {
#ifdef __linux__
    QFile file;
    if (!openPicture(name, file))
        return QImage();
    QImageReader reader(&file);
    const QSize size = reader.size();
    const QImage::Format format = reader.imageFormat();
    if (size.isValid() && !size.isEmpty() && format != QImage::Format_Invalid) {
        constexpr std::size_t kLargePage = std::size_t{2} << 20;
        const std::size_t bitsPerPixel = QImage::toPixelFormat(format).bitsPerPixel();
        const std::size_t bytesPerLine =
            (static_cast<std::size_t>(size.width()) * bitsPerPixel + 31) / 32 * 4;
        const std::size_t bytes = bytesPerLine * static_cast<std::size_t>(size.height());
        // A picture over Qt's limit for one image is left to Qt, which refuses it: a reader that decodes into
        // an image made for it does not look at the limit.
        const int limitMb = QImageReader::allocationLimit();
        if (limitMb > 0 && bytes > (static_cast<std::size_t>(limitMb) << 20))
            return readPicture(name);
        const std::size_t used = (bytes + kLargePage - 1) / kLargePage * kLargePage;
        // One large page more than used, so that the pages used start on a large page's boundary.
        const std::size_t length = used + kLargePage;
        void *at = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at != MAP_FAILED) {
            const auto start = (reinterpret_cast<std::uintptr_t>(at) + kLargePage - 1) & ~(kLargePage - 1);
            ::madvise(reinterpret_cast<void *>(start), used, MADV_HUGEPAGE);
            // The reader decodes into this image when the picture has the size and format it announced; else
            // it makes an image of its own and this memory goes with this one.
            QImage image(reinterpret_cast<uchar *>(start), size.width(), size.height(),
                         static_cast<qsizetype>(bytesPerLine), format, unmap, new Mapping{at, length});
            if (reader.read(&image))
                return image;
            return QImage();
        }
    }
#endif
    return readPicture(name);
}

bool QtSurface::setPicture(const std::filesystem::path &file, double x, double y, double w, double h) {
    if (file.empty()) {
        m_background = QPixmap();
        m_backgroundDecoding = {};
        update();
        return true;
    }
    // Only whether it can be read is learnt now; the pixels when a repaint needs them.
    {
        QFile opened;
        if (!openPicture(QString::fromStdString(file.string()), opened) || !QImageReader(&opened).canRead())
            return false;
    }
    m_background = QPixmap();
    m_backgroundDecoding = decodeLater(file);
    m_backgroundRect = toPixels(x, y, w, h);
    update();
    return true;
}

const QPixmap &QtSurface::background() {
    if (m_backgroundDecoding.valid())
        m_background = QPixmap::fromImage(m_backgroundDecoding.get());
    return m_background;
}

void QtSurface::preload(const std::filesystem::path &file, QSize paintedSize) {
    Preloaded p{file, {}, 0, paintedSize, {}};
    if (!fileIdentity(file, p.written, p.bytes))
        return;
    p.image = decodeLater(file, paintedSize);
    m_preloaded = std::move(p);
}

bool QtSurface::paintPicture(const std::filesystem::path &file, double x, double y, double w, double h) {
    const QRectF rect = toPixels(x, y, w, h);
    const QSize size = rect.size().toSize();
    std::filesystem::file_time_type written;
    std::uintmax_t bytes = 0;
    if (!fileIdentity(file, written, bytes))
        return false;
    PictureCache &c = m_pictureCache;
    if (c.scaled.isNull() || c.file != file || c.written != written || c.bytes != bytes || c.size != size) {
        QPixmap p;
        // A picture preloaded for another size is loaded again rather than scaled twice.
        if (m_preloaded.image.valid() && m_preloaded.file == file && m_preloaded.written == written &&
            m_preloaded.bytes == bytes &&
            (m_preloaded.paintedSize.isEmpty() || m_preloaded.paintedSize == size))
            p = QPixmap::fromImage(m_preloaded.image.get());
        else
            p = QPixmap::fromImage(readPicture(QString::fromStdString(file.string())));
        m_preloaded = {};
        if (p.isNull())
            return false;
        c = {file, written, bytes, size,
             size.isEmpty() ? p : p.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
    }
    // An opaque picture hides whatever lies wholly under it: those texts and pictures are dropped.
    if (!c.scaled.hasAlphaChannel()) {
        std::vector<Text> kept;
        std::vector<std::size_t> keptBefore(m_texts.size() + 1, 0); // kept texts among the first i
        for (std::size_t i = 0; i < m_texts.size(); ++i) {
            const Text &t = m_texts[i];
            const QString s = textOf(t);
            const QRectF bounds(QPointF(t.x, t.y), QSizeF(m_metrics.horizontalAdvance(s), m_lineHeight));
            if (!rect.contains(bounds))
                kept.push_back(t);
            keptBefore[i + 1] = kept.size();
        }
        std::erase_if(m_pictures, [&](const Picture &pic) { return rect.contains(pic.rect); });
        for (auto &pic : m_pictures)
            pic.textsBefore = keptBefore[std::min(pic.textsBefore, m_texts.size())];
        m_texts.swap(kept);
    }
    m_pictures.push_back({c.scaled, rect, m_texts.size(), !c.scaled.hasAlphaChannel()});
    scheduleUpdate();
    return true;
}

int QtSurface::pictureCount() const {
    return static_cast<int>(m_pictures.size());
}

QString QtSurface::textOf(const Text &t) const {
    return t.longText >= 0 ? m_longTexts[static_cast<std::size_t>(t.longText)] : QString(QChar(t.c));
}

QString QtSurface::drawnText() const {
    QString s;
    for (const auto &t : m_texts)
        s += textOf(t);
    return s;
}

// Draws texts [from, to): the single characters the font has go out as one glyph run; others one by one.
void QtSurface::drawTexts(QPainter &p, std::size_t from, std::size_t to) {
    const double ascent = m_metrics.ascent();
    QVector<quint32> indexes;
    QVector<QPointF> positions;
    indexes.reserve(static_cast<qsizetype>(to - from));
    positions.reserve(static_cast<qsizetype>(to - from));
    for (std::size_t i = from; i < to; ++i) {
        const Text &t = m_texts[i];
        if ((t.longText < 0 && t.c < 32) || !inPaintArea(t.x, t.y))
            continue; // control characters show nothing; characters outside the repainted area need no
                      // drawing
        quint32 glyph = 0;
        if (t.longText < 0 && m_rawFont.isValid()) {
            const auto it = m_glyphs.constFind(t.c);
            if (it != m_glyphs.constEnd()) {
                glyph = *it;
            } else {
                const QChar ch(t.c);
                const QList<quint32> g = m_rawFont.glyphIndexesForString(QString(ch));
                glyph = g.size() == 1 ? g[0] : 0;
                m_glyphs.insert(t.c, glyph);
            }
        }
        if (glyph != 0) {
            indexes.push_back(glyph);
            positions.push_back(QPointF(t.x, t.y + ascent));
        } else {
            p.drawText(QPointF(t.x, t.y + ascent), textOf(t));
        }
    }
    if (!indexes.isEmpty()) {
        QGlyphRun run;
        run.setRawFont(m_rawFont);
        run.setGlyphIndexes(indexes);
        run.setPositions(positions);
        p.drawGlyphRun(QPointF(0, 0), run);
    }
}

bool QtSurface::inPaintArea(float x, float y) const {
    return std::any_of(m_paintRects.begin(), m_paintRects.end(),
                       [&](const QRectF &r) { return r.contains(x, y); });
}

void QtSurface::paintEvent(QPaintEvent *e) {
    m_paintedAt = m_time.ms();
    m_turningPaints = m_pageSincePaint ? m_turningPaints + 1 : 0;
    m_pageSincePaint = false;
    // A pane over the surface leaves it a few strips to repaint: only they are filled and drawn.
    std::vector<QRect> area;
    if (e->region().rectCount() <= kMaxPaintRects)
        area.assign(e->region().begin(), e->region().end());
    else
        area.push_back(e->rect());
    m_paintRects.clear();
    for (const QRect &r : area)
        m_paintRects.push_back(QRectF(r).adjusted(-m_lineHeight, -m_lineHeight, 0, 0));
    QPainter p(this);
    // What lies under an opaque picture that covers the whole repainted area is not seen: painting starts
    // with the last such picture (the banner covers the surface).
    std::size_t firstPicture = 0;
    bool covered = false;
    for (std::size_t i = m_pictures.size(); i-- > 0 && !covered;) {
        const Picture &pic = m_pictures[i];
        if (pic.opaque && pic.rect == QRectF(pic.rect.toRect()) && pic.rect.contains(QRectF(e->rect())))
            firstPicture = i, covered = true;
    }
    const QPixmap &back = covered ? m_background : background();
    if (!covered) {
        // The picture is drawn unscaled in the common case: a plain copy of each repainted rectangle.
        const bool plainCopy = !back.isNull() && m_backgroundRect.size() == QSizeF(back.size());
        for (const QRect &r : area) {
            if (back.isNull() || !m_backgroundRect.contains(QRectF(r)))
                p.fillRect(r, palette().color(QPalette::Window));
            if (plainCopy)
                p.drawPixmap(r, back, r.translated(-m_backgroundRect.topLeft().toPoint()));
        }
        // A scaled picture is drawn once; the painter keeps it to the repainted area.
        if (!back.isNull() && !plainCopy)
            p.drawPixmap(m_backgroundRect, back, QRectF(back.rect()));
    }
    p.setFont(m_font);
    p.setPen(palette().color(QPalette::WindowText));
    std::size_t done = covered ? m_pictures[firstPicture].textsBefore : 0;
    for (std::size_t i = firstPicture; i < m_pictures.size(); ++i) {
        const Picture &pic = m_pictures[i];
        drawTexts(p, done, pic.textsBefore);
        done = std::max(done, pic.textsBefore);
        p.drawPixmap(pic.rect, pic.pixmap, QRectF(pic.pixmap.rect()));
    }
    drawTexts(p, done, m_texts.size());
}

void QtSurface::mousePressEvent(QMouseEvent *e) {
    m_pressInside = true;
    emit pressed(e->button(), e->modifiers(), e->position().toPoint());
}

void QtSurface::mouseReleaseEvent(QMouseEvent *e) {
    if (m_pressInside && rect().contains(e->position().toPoint()))
        emit clicked(e->button(), e->modifiers(), e->position().toPoint());
    m_pressInside = false;
}

} // namespace qtui
