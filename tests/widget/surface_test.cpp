// The window's surface: while text keeps coming it repaints a few times a second and still shows every
// character in the end; an opaque picture covering the surface hides the background, which shows again when
// the picture is cleared away. The surface paces its repaints by a manual time that the tests move on.
#include "qt/QtSurface.h"

#include "fakes/fakes.h"
#include "manual_time.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTest>

#include <limits>
#include <optional>
#include <vector>

namespace {

// Counts the paint events of the widget it watches, and when they came.
struct PaintCounter : QObject {
    explicit PaintCounter(const ManualTime &t) : time(t) {}
    const ManualTime &time;
    int paints = 0;
    std::vector<std::int64_t> times; // of every paint, in ms
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            times.push_back(time.ms());
        }
        return false;
    }
    // The shortest time between two paints from the `from`-th on.
    std::int64_t shortestGap(std::size_t from) const {
        std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = from + 1; i < times.size(); ++i)
            shortest = std::min(shortest, times[i] - times[i - 1]);
        return shortest;
    }
};

void writePicture(const std::filesystem::path &file, QColor colour, QSize size) {
    QImage img(size, QImage::Format_RGB32);
    img.fill(colour);
    QVERIFY(img.save(QString::fromStdString(file.string()), "JPG"));
}

QColor colourAt(QWidget &w, QPoint p) {
    return w.grab().toImage().pixelColor(p);
}

bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

class SurfaceTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_surface = std::make_unique<qtui::QtSurface>(nullptr, m_time);
        m_surface->resize(400, 300);
        m_surface->setDrawFont(QFont());
        m_counter.paints = 0;
        m_counter.times.clear();
        m_surface->installEventFilter(&m_counter);
        m_surface->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_surface.get()));
        settle();
    }
    void cleanup() { m_surface.reset(); }

    void textThatKeepsComingIsRepaintedAFewTimesASecondAndShownWhole() {
        pass(150); // a quiet spell
        m_counter.paints = 0;
        m_surface->print(10 * 15, 10 * 15, u"a");
        settle();
        QCOMPARE(m_counter.paints, 1); // after a quiet spell, at once
        const std::size_t first = m_counter.times.size();
        const int printed = printForASecond(40, u"x");
        // One repaint every 100 ms while the text keeps coming, and no more.
        QCOMPARE(m_counter.paints, 11);
        QCOMPARE(m_counter.shortestGap(first - 1), std::int64_t(100));
        // The last character is painted too, once the gap is over.
        m_counter.paints = 0;
        m_surface->print(300 * 15, 200 * 15, u"z");
        pass(99);
        QCOMPARE(m_counter.paints, 0);
        pass(1);
        QCOMPARE(m_counter.paints, 1);
        QCOMPARE(m_surface->drawnText().size(), printed + 2);
    }

    void pagesTurningFasterThanTheRepaintsAreRepaintedLessOftenAndTheLastIsShown() {
        pass(150);
        const std::int64_t start = m_time.ms();
        std::size_t turning = 0; // the first paint once the pages have turned a while
        for (int page = 0; page < 30; ++page) {
            // A page fills in 50 ms and a new one begins.
            for (int i = 0; i < 10; ++i) {
                m_surface->print((20 + i * 10) * 15, 40 * 15, u"p");
                pass(5);
            }
            m_surface->cls();
            if (page == 10)
                turning = m_counter.times.size();
        }
        QCOMPARE(m_time.ms() - start, std::int64_t(1500));
        // Every 500 ms once pages keep turning (2 over the last second), where text on one page repaints
        // every 100 ms.
        QCOMPARE(m_counter.times.size() - turning, std::size_t(2));
        QCOMPARE(m_counter.shortestGap(turning - 1), std::int64_t(500));
        // The page that stays is shown once the gap is over, and text on it repaints at the old pace again.
        const int paintsWhileTurning = m_counter.paints;
        m_surface->print(30 * 15, 60 * 15, u"end");
        pass(500);
        QCOMPARE(m_counter.paints, paintsWhileTurning + 1);
        QCOMPARE(m_surface->drawnText(), QStringLiteral("end"));
        pass(300);
        const std::size_t first = m_counter.times.size();
        printForASecond(80, u"y");
        QCOMPARE(m_counter.times.size() - first, std::size_t(11)); // at once, then every 100 ms
        QCOMPARE(m_counter.shortestGap(first), std::int64_t(100));
    }

    void anOpaquePictureHidesTheBackgroundUntilItIsClearedAway() {
        fakes::TempFolder dir;
        writePicture(dir.path() / "back.jpg", Qt::red, {400, 300});
        writePicture(dir.path() / "banner.jpg", Qt::green, {400, 300});
        QVERIFY(m_surface->setPicture(dir.path() / "back.jpg", 0, 0, 400 * 15, 300 * 15));
        QVERIFY(near(colourAt(*m_surface, {200, 150}), Qt::red));
        m_surface->preload(dir.path() / "banner.jpg");
        QVERIFY(m_surface->paintPicture(dir.path() / "banner.jpg", 0, 0, 400 * 15, 300 * 15));
        QVERIFY(near(colourAt(*m_surface, {200, 150}), Qt::green));
        // A new page clears the picture away: the background shows again.
        m_surface->cls();
        QVERIFY(near(colourAt(*m_surface, {200, 150}), Qt::red));
        // A background that cannot be read is refused and the one before stays.
        dir.write("broken.jpg", "not a picture");
        QVERIFY(!m_surface->setPicture(dir.path() / "broken.jpg", 0, 0, 400 * 15, 300 * 15));
        QVERIFY(near(colourAt(*m_surface, {200, 150}), Qt::red));
    }

    // A banner preloaded for the size it is painted at is scaled while it is decoded, and shows as one
    // painted without preloading; preloaded for another size, it is loaded again rather than scaled twice.
    void aPreloadedBannerShowsAsOneLoadedAtPaintTime() {
        fakes::TempFolder dir;
        QImage img(400, 300, QImage::Format_RGB32);
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x)
                img.setPixel(x, y, qRgb((x * 7) & 255, (y * 13) & 255, (x ^ y) & 255));
        const auto file = dir.path() / "banner.jpg";
        QVERIFY(img.save(QString::fromStdString(file.string()), "JPG"));
        const QSize painted(230, 170);
        const auto show = [&](std::optional<QSize> preloadedFor) {
            qtui::QtSurface s;
            s.resize(400, 300);
            if (preloadedFor)
                s.preload(file, *preloadedFor);
            if (!s.paintPicture(file, 0, 0, painted.width() * 15, painted.height() * 15))
                return QImage();
            return s.grab().toImage();
        };
        const QImage loaded = show(std::nullopt);
        QVERIFY(!loaded.isNull());
        QVERIFY(show(painted) == loaded);
        QVERIFY(show(QSize(310, 200)) == loaded);
        QVERIFY(show(QSize()) == loaded);
    }

    // Pictures are decoded into memory of the program's own: each kind must come out as Qt's own decoding
    // gives it, pixel for pixel, in the format and colours Qt gives it.
    void aPictureDecodesAsQtDecodesIt_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("kind");
        QTest::newRow("colour jpeg, screen-sized") << "JPG" << int(QImage::Format_RGB32);
        QTest::newRow("grey jpeg") << "JPG" << int(QImage::Format_Grayscale8);
        QTest::newRow("png with alpha") << "PNG" << int(QImage::Format_ARGB32);
        QTest::newRow("indexed png") << "PNG" << int(QImage::Format_Indexed8);
        QTest::newRow("bmp, odd width") << "BMP" << int(QImage::Format_RGB888);
    }
    void aPictureDecodesAsQtDecodesIt() {
        QFETCH(QString, format);
        QFETCH(int, kind);
        const auto f = static_cast<QImage::Format>(kind);
        const QSize size = f == QImage::Format_RGB32 ? QSize(1920, 1080) : QSize(333, 77);
        QImage img(size, QImage::Format_ARGB32);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                img.setPixel(x, y,
                             qRgba(x * 255 / size.width(), y * 255 / size.height(), (x ^ y) & 255,
                                   f == QImage::Format_ARGB32 ? (x + y) & 255 : 255));
        img = f == QImage::Format_Indexed8 ? img.convertToFormat(f, Qt::ThresholdDither)
                                           : img.convertToFormat(f);
        fakes::TempFolder dir;
        const QString name =
            QString::fromStdString((dir.path() / "picture").string()) + "." + format.toLower();
        QVERIFY(img.save(name, format.toLatin1()));
        const QImage ours = qtui::decodePicture(name);
        const QImage theirs(name);
        QVERIFY(!theirs.isNull());
        QCOMPARE(ours.format(), theirs.format());
        QCOMPARE(ours.size(), theirs.size());
        QVERIFY(ours == theirs);
    }

    void aPictureThatCannotBeDecodedIsNull() {
        fakes::TempFolder dir;
        dir.write("broken.jpg", "not a picture");
        QImage whole(640, 480, QImage::Format_RGB32);
        whole.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(whole.save(&buffer, "JPG"));
        dir.write("cut.jpg", bytes.left(bytes.size() / 8).toStdString());
        for (const char *file : {"broken.jpg", "missing.jpg"})
            QVERIFY(qtui::decodePicture(QString::fromStdString((dir.path() / file).string())).isNull());
        // A picture cut short decodes as far as Qt's decoding takes it.
        const QString cut = QString::fromStdString((dir.path() / "cut.jpg").string());
        QVERIFY(qtui::decodePicture(cut) == QImage(cut));
        // One larger than Qt lets an image be (here 1 MB; the picture takes 1.2 MB) is refused, as Qt refuses
        // it.
        dir.write("whole.jpg", bytes.toStdString());
        const QString big = QString::fromStdString((dir.path() / "whole.jpg").string());
        QVERIFY(!qtui::decodePicture(big).isNull());
        const int limit = QImageReader::allocationLimit();
        QImageReader::setAllocationLimit(1);
        const QImage ours = qtui::decodePicture(big);
        const QImage theirs(big);
        QImageReader::setAllocationLimit(limit);
        QVERIFY(theirs.isNull());
        QVERIFY(ours.isNull());
    }

private:
    // Lets `ms` of the surface's time pass.
    void pass(std::int64_t ms) { ::pass(m_time, ms); }
    // Prints a character every 5 ms for a second along the row at `y` pixels; how many it printed.
    int printForASecond(int y, const char16_t *c) {
        int printed = 0;
        for (; printed < 200; ++printed) {
            m_surface->print((20 + printed % 300) * 15, y * 15, c);
            pass(5);
        }
        return printed;
    }

    ManualTime m_time; // outlives the surfaces
    std::unique_ptr<qtui::QtSurface> m_surface;
    PaintCounter m_counter{m_time};
};

QTEST_MAIN(SurfaceTest)
#include "surface_test.moc"
