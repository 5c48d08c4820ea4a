#pragma once

#include <QColor>
#include <QPushButton>

namespace qtui {

// An option button drawn as a push button: its design colour, a raised bevel, sunken while selected. Whether
// it shows selected is the window's data alone (a click does not toggle it). It never takes the keyboard
// focus. A caption in a vertical-writing
// font ("@Microsoft YaHei") is drawn turned by a quarter turn, reading upwards; other captions wrap to the
// button's width, so that a narrow, tall button shows its characters one under the other.
class ModeButton : public QPushButton {
    Q_OBJECT
public:
    explicit ModeButton(QWidget *parent = nullptr);

    void setDesign(const QColor &background, const QFont &font, bool vertical);
    QColor background() const { return m_background; }
    bool vertical() const { return m_vertical; }

protected:
    void paintEvent(QPaintEvent *e) override;
    void nextCheckState() override {}

private:
    QColor m_background;
    bool m_vertical = false;
};

} // namespace qtui
