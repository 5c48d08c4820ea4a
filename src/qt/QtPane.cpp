#include "qt/QtPane.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

namespace qtui {

// Text that keeps arriving is shown at most kGapMs apart: a flooded pane repaints a few times a second
// instead of after every batch (each repaint lays out and draws every visible line), while text after a quiet
// spell is shown at once.
class PanePaintPacer : public QObject {
public:
    explicit PanePaintPacer(QPlainTextEdit *widget) : QObject(widget), m_widget(widget) {
        widget->viewport()->installEventFilter(this);
    }
    void changed() {
        if (m_held || !m_widget->isVisible() || !m_sincePaint.isValid() || m_sincePaint.elapsed() >= kGapMs)
            return;
        m_held = true;
        m_widget->setUpdatesEnabled(false);
        QTimer::singleShot(kGapMs - m_sincePaint.elapsed(), this, [this] {
            m_held = false;
            m_widget->setUpdatesEnabled(true); // repaints the pane as it is now
        });
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint)
            m_sincePaint.start();
        return false;
    }

private:
    static constexpr qint64 kGapMs = 200;
    QPlainTextEdit *m_widget;
    QElapsedTimer m_sincePaint;
    bool m_held = false;
};

QtPane::QtPane(QWidget *parent)
    : m_widget(new QPlainTextEdit(parent)), m_pacer(new PanePaintPacer(m_widget)) {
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
    // The widget's positions are the model's: the selection is taken from the exact text.
    const QTextCursor c = m_widget->textCursor();
    const auto from = static_cast<std::size_t>(c.selectionStart());
    const auto to = static_cast<std::size_t>(c.selectionEnd());
    return from < text().size() ? text().substr(from, std::min(to, text().size()) - from) : std::u16string();
}

QString QtPane::display(std::u16string_view text) {
    QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar *d = out.data();
    for (char16_t c : text)
        *d++ = QChar(c == u'\n' || c == u'\t' || c >= 32 ? c : char16_t(0x200B)); // zero-width space
    return out;
}

void QtPane::textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) {
    QScrollBar *bar = m_widget->verticalScrollBar();
    if (at == 0 && inserted.size() == text().size() && removed > 0) {
        // The whole text replaced (or emptied): shown from its top.
        *m_scrollPending = false;
        m_widget->setPlainText(display(inserted));
        m_pacer->changed();
        return;
    }
    if (removed == 0 && inserted.empty())
        return;
    const bool atBottom = *m_scrollPending || bar->value() == bar->maximum();
    QTextCursor c(m_widget->document());
    // Inside an edit block the cursor does not lay out its line to learn its x position, which nothing here
    // needs.
    c.beginEditBlock();
    c.setPosition(static_cast<int>(at));
    if (removed > 0)
        c.setPosition(static_cast<int>(at + removed), QTextCursor::KeepAnchor);
    c.insertText(display(inserted));
    c.endEditBlock();
    if (atBottom && at + inserted.size() == text().size())
        scrollToBottomLater();
    m_pacer->changed();
}

void QtPane::scrollToBottomLater() {
    // Scrolling moves what the window shows at once: the pane follows its end once per pass of the event
    // loop, not once per insert.
    if (*m_scrollPending)
        return;
    *m_scrollPending = true;
    QMetaObject::invokeMethod(
        m_widget,
        [widget = m_widget, pending = m_scrollPending] {
            if (!std::exchange(*pending, false))
                return;
            widget->verticalScrollBar()->setValue(widget->verticalScrollBar()->maximum());
        },
        Qt::QueuedConnection);
}

} // namespace qtui
