#include "qt/QtPane.h"

#include <QScrollBar>
#include <QTextBlock>

namespace qtui {

QtPane::QtPane(QWidget *parent) : m_widget(new QPlainTextEdit(parent)) {
    // The pane never takes typed characters itself: the key handlers send them to the switch.
    m_widget->setReadOnly(true);
    m_widget->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_widget->setUndoRedoEnabled(false);
    m_widget->setFocusPolicy(Qt::StrongFocus);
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
    m_widget->setLineWrapMode(on ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void QtPane::setBackColor(std::uint32_t rgb) {
    PaneModel::setBackColor(rgb);
    QPalette p = m_widget->palette();
    p.setColor(QPalette::Base, QColor(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF),
                                      static_cast<int>(rgb & 0xFF)));
    m_widget->setPalette(p);
}

std::u16string QtPane::selectedText() const {
    QString s = m_widget->textCursor().selectedText();
    s.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
    return s.toStdU16String();
}

QString QtPane::display(std::u16string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    for (char16_t c : text) {
        if (c == u'\n') {
            if (!m_lastWasCR)
                out.append(QChar(u'\n'));
            m_lastWasCR = false;
        } else if (c == u'\r') {
            out.append(QChar(u'\n'));
            m_lastWasCR = true;
        } else {
            m_lastWasCR = false;
            if (c >= 32 || c == u'\t')
                out.append(QChar(c));
        }
    }
    return out;
}

void QtPane::textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) {
    const std::size_t size = text().size();
    if (removed == 0 && at + inserted.size() == size) {
        // Appending at the end, the common case: the widget grows by the new piece only.
        if (inserted.empty())
            return;
        QScrollBar *bar = m_widget->verticalScrollBar();
        const bool atBottom = bar->value() == bar->maximum();
        QTextCursor c(m_widget->document());
        c.movePosition(QTextCursor::End);
        c.insertText(display(inserted));
        if (atBottom)
            bar->setValue(bar->maximum());
        return;
    }
    // Anything else shows the whole text again.
    m_lastWasCR = false;
    m_widget->setPlainText(display(text()));
    m_widget->verticalScrollBar()->setValue(at == 0 ? 0 : m_widget->verticalScrollBar()->maximum());
}

} // namespace qtui
