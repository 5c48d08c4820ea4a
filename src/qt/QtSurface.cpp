#include "qt/QtSurface.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace qtui {

namespace {
constexpr double kTwipsPerPixel = 15.0;
QRectF toPixels(double x, double y, double w, double h) {
    return {x / kTwipsPerPixel, y / kTwipsPerPixel, w / kTwipsPerPixel, h / kTwipsPerPixel};
}
} // namespace

QtSurface::QtSurface(QWidget *parent) : QWidget(parent), m_metrics(m_font) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(true);
}

void QtSurface::setDrawFont(const QFont &font) {
    m_font = font;
    m_metrics = QFontMetricsF(font);
    m_widths.clear();
}

void QtSurface::print(double x, double y, std::u16string_view text) {
    Item item;
    item.at = QPointF(x / kTwipsPerPixel, y / kTwipsPerPixel);
    item.text = QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
    m_items.push_back(std::move(item));
    update();
}

double QtSurface::textWidth(std::u16string_view text) {
    if (text.size() == 1) {
        const auto it = m_widths.constFind(text[0]);
        if (it != m_widths.constEnd())
            return *it;
        const double w = m_metrics.horizontalAdvance(QChar(text[0])) * kTwipsPerPixel;
        m_widths.insert(text[0], w);
        return w;
    }
    return m_metrics.horizontalAdvance(QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()))) *
           kTwipsPerPixel;
}

void QtSurface::cls() {
    m_items.clear();
    update();
}

bool QtSurface::setPicture(const std::filesystem::path &file, double x, double y, double w, double h) {
    if (file.empty()) {
        m_background = QPixmap();
        update();
        return true;
    }
    QPixmap p;
    if (!p.load(QString::fromStdString(file.string())))
        return false;
    m_background = p;
    m_backgroundRect = toPixels(x, y, w, h);
    update();
    return true;
}

bool QtSurface::paintPicture(const std::filesystem::path &file, double x, double y, double w, double h) {
    const QRectF rect = toPixels(x, y, w, h);
    const QSize size = rect.size().toSize();
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(file, ec);
    const auto bytes = ec ? 0 : std::filesystem::file_size(file, ec);
    if (ec)
        return false;
    PictureCache &c = m_pictureCache;
    if (c.scaled.isNull() || c.file != file || c.written != written || c.bytes != bytes || c.size != size) {
        QPixmap p;
        if (!p.load(QString::fromStdString(file.string())))
            return false;
        c = {file, written, bytes, size,
             size.isEmpty() ? p : p.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)};
    }
    // An opaque picture hides whatever lies wholly under it: those items are dropped.
    if (!c.scaled.hasAlphaChannel()) {
        std::erase_if(m_items, [&](const Item &i) {
            if (!i.picture.isNull())
                return rect.contains(i.pictureRect);
            const QRectF bounds(i.at, QSizeF(m_metrics.horizontalAdvance(i.text), m_metrics.height()));
            return rect.contains(bounds);
        });
    }
    Item item;
    item.picture = c.scaled;
    item.pictureRect = rect;
    m_items.push_back(std::move(item));
    update();
    return true;
}

int QtSurface::pictureCount() const {
    return static_cast<int>(
        std::count_if(m_items.begin(), m_items.end(), [](const Item &i) { return !i.picture.isNull(); }));
}

QString QtSurface::drawnText() const {
    QString s;
    for (const auto &i : m_items)
        s += i.text;
    return s;
}

void QtSurface::paintEvent(QPaintEvent *) {
    QPainter p(this);
    if (!m_background.isNull())
        p.drawPixmap(m_backgroundRect, m_background, QRectF(m_background.rect()));
    p.setFont(m_font);
    p.setPen(palette().color(QPalette::WindowText));
    const double ascent = m_metrics.ascent();
    for (const auto &i : m_items) {
        if (!i.picture.isNull())
            p.drawPixmap(i.pictureRect, i.picture, QRectF(i.picture.rect()));
        else if (!i.text.isEmpty() && i.text[0].unicode() >= 32)
            p.drawText(QPointF(i.at.x(), i.at.y() + ascent), i.text);
    }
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
