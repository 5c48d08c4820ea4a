#pragma once

#include "ports/Surface.h"

#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QPixmap>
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
    int drawnCount() const { return static_cast<int>(m_items.size()); }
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
    struct Item {
        QPointF at;
        QString text;
        QPixmap picture; // a painted picture instead of text
        QRectF pictureRect;
    };
    std::vector<Item> m_items;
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
