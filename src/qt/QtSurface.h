#pragma once

#include "ports/Surface.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPixmap>
#include <QRawFont>
#include <QWidget>

#include <filesystem>
#include <vector>

namespace qtui {

// The window's surface: keeps what was drawn since the last clear and paints it on every repaint, over the
// persistent background picture. Only what is on the surface now is painted; a page cleared before the window
// repainted costs nothing.
class QtSurface : public QWidget, public ports::Surface {
    Q_OBJECT
public:
    explicit QtSurface(QWidget *parent = nullptr);

    void print(double x, double y, std::u16string_view text) override;
    double textWidth(std::u16string_view text) override;
    void cls() override;
    bool setPicture(const std::filesystem::path &file, double x, double y, double w, double h) override;
    bool paintPicture(const std::filesystem::path &file, double x, double y, double w, double h) override;

    void setDrawFont(const QFont &font);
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
    };
    // Repaints what changed once per pass of the event loop; an empty rectangle means the whole surface.
    void scheduleUpdate(const QRectF &changed = QRectF());
    void drawTexts(QPainter &p, std::size_t from, std::size_t to);
    QString textOf(const Text &t) const;

    std::vector<Text> m_texts;
    std::vector<QString> m_longTexts;
    std::vector<Picture> m_pictures;
    bool m_updatePending = false;
    QRectF m_dirty;
    QRectF m_drawnBounds; // what the texts printed since the last clear cover
    QRectF
        m_paintRect; // the area being repainted, widened by a line so characters reaching into it are drawn
    bool m_dirtyAll = false;
    QRawFont m_rawFont;
    QHash<char16_t, quint32> m_glyphs;
    QPixmap m_background;
    QRectF m_backgroundRect;
    QFont m_font;
    QFontMetricsF m_metrics;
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
