/*
 * Copies Form1's model into the Qt widgets after handlers run: show handles the caption,
 * background colour, Label1, Text1, the option buttons and Option2, and showStatus handles the
 * status line. Each property is written only when it differs from what the widget shows, or, for
 * the two colours, from the colour last applied, which the view remembers. Twip geometry becomes
 * pixels through pixels.
 */
#include "qt/Form1View.h"

#include "qt/QtSurface.h"

#include <QStatusBar>

namespace qtui {

// For 0xFFFFC0 this gives red 255, green 255, blue 192; show passes it only colours without the
// 0x80000000 flag.
QColor rgbColor(std::uint32_t rgb) {
    return QColor(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

namespace {

// The controls are shown after every handler (many times a second in a flood): each is touched only where
// the window's data differs from what it shows, so an unchanged control costs a comparison, not an update.
bool differs(const QString &shown, const std::u16string &data) {
    // Compares through views, so the model's text is not copied into a QString just to check it.
    return QStringView(shown) != QStringView(data.data(), static_cast<qsizetype>(data.size()));
}

void place(QWidget *w, const QRect &r) {
    // Only a real change calls setGeometry, which would otherwise queue move and resize work on
    // every show.
    if (w->geometry() != r)
        w->setGeometry(r);
}

} // namespace

QRect Form1View::pixels(const app::Control &c) {
    // Each twip value is divided by kTwips and truncated toward zero, so fractions of a pixel are
    // dropped.
    return {static_cast<int>(c.Left / kTwips), static_cast<int>(c.Top / kTwips),
            static_cast<int>(c.Width / kTwips), static_cast<int>(c.Height / kTwips)};
}

void Form1View::show(const app::Form1 &f) {
    const app::Text caption = app::shownCaption(f);
    if (differs(m_w.window->windowTitle(), caption))
        m_w.window->setWindowTitle(QString::fromStdU16String(caption));
    // A colour of the window's own is applied once; a system colour is looked up each time, as the system's
    // palette may change.
    if (m_shownBackColor != f.Me.BackColor) {
        // The high bit marks a system colour, whose value is taken from the main window's palette
        // instead.
        const bool system = f.Me.BackColor & 0x80000000u;
        const QColor back = system ? m_w.window->palette().color(QPalette::Window) : rgbColor(f.Me.BackColor);
        QWidget *surface = m_w.surface;
        if (surface->palette().color(QPalette::Window) != back) {
            QPalette pal = surface->palette();
            pal.setColor(QPalette::Window, back);
            surface->setPalette(pal);
        }
        // A system colour is remembered as none, so the next show always looks it up again; a
        // fixed colour is skipped until the model changes it.
        m_shownBackColor = system ? std::nullopt : std::optional<std::uint32_t>(f.Me.BackColor);
    }
    place(m_w.label1, pixels(f.Label1));
    if (differs(m_w.label1->text(), f.Label1.Caption))
        m_w.label1->setText(QString::fromStdU16String(f.Label1.Caption));
    // A size of 0 or less leaves the label's current font unchanged.
    if (f.Label1.FontSize > 0 && m_w.label1->font().pointSizeF() != f.Label1.FontSize) {
        QFont font = m_w.label1->font();
        font.setPointSizeF(f.Label1.FontSize);
        m_w.label1->setFont(font);
    }
    place(m_w.text1, pixels(f.Text1));
    if (differs(m_w.text1->text(), f.Text1.Text))
        m_w.text1->setText(QString::fromStdU16String(f.Text1.Text));
    // Locked becomes read-only, which the edit menu's line-edit target checks before changing the
    // text.
    if (m_w.text1->isReadOnly() != f.Text1.Locked)
        m_w.text1->setReadOnly(f.Text1.Locked);
    const std::uint32_t boxColor = app::portBoxColor(f);
    // The optional starts empty, so the first show always applies the box colour.
    if (m_shownBoxColor != boxColor) {
        QPalette tp = m_w.text1->palette();
        tp.setColor(QPalette::Base, rgbColor(boxColor));
        m_w.text1->setPalette(tp);
        m_shownBoxColor = boxColor;
    }
    // Loops over the widget array and indexes the model's Option1 by the same position.
    for (std::size_t i = 0; i < m_w.option1.size(); ++i) {
        auto *b = m_w.option1[i];
        const auto &o = f.Option1[i];
        place(b, pixels(o));
        if (differs(b->text(), o.Caption))
            b->setText(QString::fromStdU16String(o.Caption));
        if (b->isChecked() != o.Value)
            b->setChecked(o.Value);
        // Hidden while the model says visible (or the reverse) means the widget disagrees with the
        // model.
        if (b->isHidden() == o.Visible)
            b->setVisible(o.Visible);
    }
    place(m_w.option2, pixels(f.Option2));
    if (differs(m_w.option2->text(), f.Option2.Caption))
        m_w.option2->setText(QString::fromStdU16String(f.Option2.Caption));
    if (m_w.option2->isChecked() != f.Option2.Value)
        m_w.option2->setChecked(f.Option2.Value);
}

void Form1View::showStatus(const app::StatusLine &s, bool paintNow) {
    const QString procedures = QString::fromStdU16String(s.procedures);
    const QString port = QString::fromStdU16String(s.port);
    // With the labels and abort button already matching, nothing is written and no repaint is
    // forced.
    const bool changed = m_w.statusProcedures->text() != procedures || m_w.statusPort->text() != port ||
                         m_w.abort->isVisible() != s.abortable;
    if (!changed)
        return;
    m_w.statusProcedures->setText(procedures);
    m_w.statusPort->setText(port);
    m_w.abort->setVisible(s.abortable);
    // repaint paints at once, since inside a handler no event runs to paint the status bar.
    if (paintNow)
        m_w.window->statusBar()->repaint();
}

} // namespace qtui
