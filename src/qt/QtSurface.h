#pragma once

#include "ports/Surface.h"
#include "qt/ViewTime.h"

#include <QFile>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPixmap>
#include <QRawFont>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <vector>

namespace qtui {

// Decodes a picture file as QImage(name) does (a null image when it cannot be read), into memory asked for in
// large pages where the system has them.
QImage decodePicture(const QString &name);
// Opens a picture file for reading only when it is a regular file (a named pipe or a directory in its place
// is refused at once instead of the window waiting on it); false when it is not, or cannot be opened.
bool openPicture(const QString &name, QFile &file);
// The picture as QImage(name) reads it, or a null image when it is not a regular file or cannot be read.
QImage readPicture(const QString &name);

// The window's surface: keeps what was drawn since the last clear and paints it on every repaint, over the
// persistent background picture. Only what is on the surface now is painted; a page cleared before the window
// repainted costs nothing. It paces its repaints by the time it is handed.
class QtSurface : public QWidget, public ports::Surface {
    Q_OBJECT
public:
    explicit QtSurface(QWidget *parent = nullptr, ViewTime &time = ViewTime::real());

    void print(double x, double y, std::u16string_view text) override;
    double textWidth(std::u16string_view text) override;
    void cls() override;
    bool setPicture(const std::filesystem::path &file, double x, double y, double w, double h) override;
    bool paintPicture(const std::filesystem::path &file, double x, double y, double w, double h) override;

    void setDrawFont(const QFont &font);
    // Starts decoding a picture that paintPicture will be asked for soon (the banner at the first resize), on
    // another thread, so that the window need not wait for all of it. With the size in pixels it will be
    // painted at, the thread also scales it to that size, as paintPicture would.
    void preload(const std::filesystem::path &file, QSize paintedSize = {});
    // What is drawn now, for tests and the pager.
    QString drawnText() const;
    int drawnCount() const { return static_cast<int>(m_texts.size() + m_pictures.size()); }
    // Painted pictures kept now (an opaque picture drops what it covers, so repeated banners do not pile up).
    int pictureCount() const;

signals:
    void clicked(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos);
    void pressed(Qt::MouseButton button, Qt::KeyboardModifiers mods, QPoint pos);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    // One printed text, most often a single character (kept without allocation).
    struct Text {
        float x, y;        // pixels
        char16_t c;        // the character, when `longText` is -1
        int longText = -1; // index into m_longTexts for a text of several characters
    };
    // A painted picture, drawn over the texts printed before it.
    struct Picture {
        QPixmap pixmap;
        QRectF rect;
        std::size_t textsBefore;
        bool opaque; // hides what lies under it
    };
    // Repaints what changed once per pass of the event loop; an empty rectangle means the whole surface.
    void scheduleUpdate(const QRectF &changed = QRectF());
    void queueRepaint();
    void repaintChanged();
    // Moves what new characters cover into the areas to repaint and to clear.
    void takeNewBounds();
    double charWidth(char16_t c);
    void drawTexts(QPainter &p, std::size_t from, std::size_t to);
    QString textOf(const Text &t) const;

    std::vector<Text> m_texts;
    std::vector<QString> m_longTexts;
    std::vector<Picture> m_pictures;
    bool m_updatePending = false;
    // While text keeps coming, the surface repaints at most every kRepaintGapMs: each repaint draws every
    // character new since the last and copies the repainted area to the display. While pages turn faster
    // than that (each of the last repaints came after a new page), nobody reads the pages that fly by: the
    // surface shows a page every kTurningGapMs, long enough to take in at a glance, and repaints at the old
    // pace again once a page stays. (Each such repaint copies the whole page area to the display: at the
    // line rate they are most of what the form console costs.)
    static constexpr int kRepaintGapMs = 100;
    static constexpr int kTurningGapMs = 500;
    bool m_pageSincePaint = false;
    int m_turningPaints = 0; // repaints in a row that each followed a new page
    ViewTime &m_time;
    std::optional<std::int64_t> m_paintedAt; // when the surface was last painted (ms of m_time)
    std::unique_ptr<ViewTime::Timer> m_repaintTimer;
    QRectF m_dirty;
    QRectF m_drawnBounds; // what the texts printed since the last clear cover
    // What characters printed since the last repaint request cover, kept as plain numbers.
    struct Bounds {
        float left = 0, top = 0, right = -1, bottom = -1;
        bool any() const { return right >= left; }
        void add(float l, float t, float r, float b) {
            if (!any()) {
                *this = {l, t, r, b};
                return;
            }
            left = std::min(left, l), top = std::min(top, t), right = std::max(right, r),
            bottom = std::max(bottom, b);
        }
        QRectF rect() const { return QRectF(QPointF(left, top), QPointF(right, bottom)); }
    } m_newBounds;
    // The area being repainted as the few rectangles it is made of (the parts of the surface a pane leaves
    // uncovered), each widened by a line so characters reaching into it are drawn.
    std::vector<QRectF> m_paintRects;
    static constexpr int kMaxPaintRects = 8; // an area of more rectangles is repainted as its bounding one
    bool inPaintArea(float x, float y) const;
    bool m_dirtyAll = false;
    QRawFont m_rawFont;
    QHash<char16_t, quint32> m_glyphs;
    // The background picture; decoded on another thread from when it is set until a repaint first needs it
    // (at start-up the banner covers it).
    QPixmap m_background;
    std::future<QImage> m_backgroundDecoding;
    const QPixmap &background();
    QRectF m_backgroundRect;
    // A picture decoded on another thread ahead of its first paint, with the file's identity then.
    struct Preloaded {
        std::filesystem::path file;
        std::filesystem::file_time_type written;
        std::uintmax_t bytes = 0;
        QSize paintedSize; // what the image is scaled to; empty when it is as decoded
        std::future<QImage> image;
    } m_preloaded;
    QFont m_font;
    QFontMetricsF m_metrics;
    double m_lineHeight = 0;
    std::array<double, 128> m_asciiWidths;
    QHash<char16_t, double> m_widths;
    // The last painted picture file, already scaled: the banner is painted again at every resize.
    struct PictureCache {
        std::filesystem::path file;
        std::filesystem::file_time_type written;
        std::uintmax_t bytes = 0;
        QSize size;
        QPixmap scaled;
    } m_pictureCache;
    bool m_pressInside = false;
};

} // namespace qtui
