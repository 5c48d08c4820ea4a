#include "qt/ModeButton.h"

#include <QPainter>
#include <qdrawutil.h>

#include <algorithm>

namespace qtui {

ModeButton::ModeButton(QWidget *parent) : QPushButton(parent) {
    setCheckable(true);
    // Never the keyboard's: typed keys always go to the console (a focused button would take a Space as a
    // click).
    setFocusPolicy(Qt::NoFocus);
}

void ModeButton::setDesign(const QColor &background, const QFont &f, bool vertical) {
    m_background = background;
    m_vertical = vertical;
    setFont(f);
    update();
}

void ModeButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const bool sunken = isChecked() || isDown();
    QPalette pal = palette();
    pal.setColor(QPalette::Button, m_background);
    const QBrush fill(m_background);
    qDrawWinButton(&p, rect(), pal, sunken, &fill);

    // The caption, one pixel further right and down while sunken, as a pressed button shows it.
    QRect inner = rect().adjusted(3, 3, -3, -3);
    if (sunken)
        inner.translate(1, 1);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    QFont f = font();
    if (m_vertical) {
        // Turned a quarter turn: the caption's width runs up the button. Its size comes down where the turned
        // caption would not fit the button's height.
        const QRect turned(0, 0, inner.height(), inner.width());
        QFontMetricsF m(f);
        const double need = m.horizontalAdvance(text());
        if (need > turned.width() && need > 0 && f.pointSizeF() > 0) {
            f.setPointSizeF(std::max(4.0, f.pointSizeF() * turned.width() / need));
        }
        p.setFont(f);
        p.save();
        p.translate(inner.center().x() + 1, inner.center().y() + 1);
        p.rotate(-90);
        p.translate(-turned.width() / 2.0, -turned.height() / 2.0);
        p.drawText(turned, Qt::AlignCenter, text());
        p.restore();
    } else {
        p.setFont(f);
        p.drawText(inner, Qt::AlignCenter | Qt::TextWrapAnywhere, text());
    }
}

} // namespace qtui
