#include "qt/QtPane.h"

namespace qtui {

QtPane::QtPane(QWidget *parent, ViewTime &time) : m_widget(new PaneView(parent, time)) {
    m_widget->setSource(&text());
    m_widget->setWordWrap(wordWrap());
    m_widget->setFocusPolicy(Qt::StrongFocus);
    // Every pixel of the pane is its own (the corner between the scroll bars too), so drawing on the window's
    // surface behind it, or clearing a page there, does not make the pane and its scroll bars paint again.
    m_widget->setAutoFillBackground(true);
}

QtPane::~QtPane() {
    // The widget belongs to the window and may outlive the pane by a moment: it lets go of the model's text.
    if (!m_widget)
        return;
    if (m_widget->parent())
        m_widget->setSource(nullptr);
    else
        delete m_widget.data();
}

void QtPane::setVisible(bool visible) {
    PaneModel::setVisible(visible);
    m_widget->setVisible(visible);
}

void QtPane::setGeometry(const ports::Rect &r) {
    PaneModel::setGeometry(r);
    m_widget->setGeometry(static_cast<int>(r.left / 15), static_cast<int>(r.top / 15),
                          static_cast<int>(r.width / 15), static_cast<int>(r.height / 15));
}

void QtPane::setWordWrap(bool on) {
    PaneModel::setWordWrap(on);
    m_widget->setWordWrap(on);
}

void QtPane::setBackColor(std::uint32_t rgb) {
    PaneModel::setBackColor(rgb);
    QPalette p = m_widget->palette();
    p.setColor(QPalette::Base, QColor(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                                      static_cast<int>(rgb & 0xFF)));
    m_widget->setPalette(p);
}

std::u16string QtPane::selectedText() const {
    // The widget's positions are the model's: the selection is taken from the exact text.
    const std::size_t from = m_widget->selectionStart();
    const std::size_t to = m_widget->selectionEnd();
    return from < text().size() ? text().substr(from, std::min(to, text().size()) - from) : std::u16string();
}

void QtPane::textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) {
    if (removed == 0 && inserted.empty())
        return;
    // The whole text replaced: shown from its top, or following its end when it was emptied.
    const bool replacedAll = at == 0 && removed > 0 && inserted.size() == text().size();
    m_widget->textChanged(at, removed, inserted.size(), replacedAll);
}

} // namespace qtui
