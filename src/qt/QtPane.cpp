#include "qt/QtPane.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include <algorithm>
#include <array>

namespace qtui {

// Decides when the widget takes the model's changes: at once after a quiet spell of kQuietMs, at most every
// kFloodGapMs while text keeps arriving, and when it is shown after changes made while it was hidden.
class PaneFollower : public QObject {
public:
    PaneFollower(QtPane *pane, QPlainTextEdit *widget) : QObject(widget), m_pane(pane), m_widget(widget) {
        widget->installEventFilter(this);
        widget->viewport()->installEventFilter(this);
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_pane->syncFollowing(); });
        m_barTimer.setSingleShot(true);
        connect(&m_barTimer, &QTimer::timeout, this, &PaneFollower::showBars);
        for (QScrollBar *bar : bars())
            connect(bar, &QAbstractSlider::actionTriggered, this, &PaneFollower::showBars);
    }
    // Called once per change: whether the widget should wait with this one, and whether text keeps arriving.
    struct Decision {
        bool hold;
        bool flood;
    };
    Decision decide() {
        const bool keepsArriving = m_sinceChange.isValid() && m_sinceChange.elapsed() < kQuietMs;
        m_sinceChange.start();
        if (!m_widget->isVisible())
            return {true, keepsArriving};
        return {keepsArriving && m_sincePaint.isValid() && m_sincePaint.elapsed() < kFloodGapMs,
                keepsArriving};
    }
    // The widget takes what it holds back kFloodGapMs after its last repaint, or when it is shown.
    void syncLater() {
        if (!m_widget->isVisible() || m_timer.isActive())
            return;
        m_timer.start(static_cast<int>(std::max<qint64>(0, kFloodGapMs - m_sincePaint.elapsed())));
    }
    void synced() { m_timer.stop(); }
    // While text keeps arriving and the pane follows its end, the scroll bars are redrawn at most every
    // kBarGapMs (drawing a bar costs more than drawing the text it follows); the operator's own scrolling
    // shows at once.
    void quietBars() {
        for (QScrollBar *bar : bars())
            bar->setUpdatesEnabled(false);
        if (!m_barTimer.isActive())
            m_barTimer.start(kBarGapMs);
    }
    void showBars() {
        m_barTimer.stop();
        for (QScrollBar *bar : bars())
            if (!bar->updatesEnabled())
                bar->setUpdatesEnabled(true);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *e) override {
        if (watched == m_widget && e->type() == QEvent::Show)
            m_pane->syncWidget();
        else if (watched != m_widget && e->type() == QEvent::Paint)
            m_sincePaint.start();
        return false;
    }

private:
    std::array<QScrollBar *, 2> bars() const {
        return {m_widget->verticalScrollBar(), m_widget->horizontalScrollBar()};
    }

    static constexpr qint64 kQuietMs = 200;
    // A flood scrolls by faster than anyone reads: each refresh lays out and draws a screenful of new lines,
    // so it comes a few times a second.
    static constexpr qint64 kFloodGapMs = 400;
    static constexpr int kBarGapMs = 1000;
    QtPane *m_pane;
    QPlainTextEdit *m_widget;
    QTimer m_timer;
    QTimer m_barTimer;
    QElapsedTimer m_sincePaint;
    QElapsedTimer m_sinceChange;
};

QtPane::QtPane(QWidget *parent)
    : m_widget(new QPlainTextEdit(parent)), m_follower(new PaneFollower(this, m_widget)) {
    // The pane never takes typed characters itself: the key handlers send them to the switch.
    m_widget->setReadOnly(true);
    m_widget->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_widget->setUndoRedoEnabled(false);
    m_widget->setFocusPolicy(Qt::StrongFocus);
    // Every pixel of the pane is its own (the corner between the scroll bars too), so drawing on the window's
    // surface behind it, or clearing a page there, does not make the pane and its scroll bars paint again.
    m_widget->setAutoFillBackground(true);
}

QtPane::~QtPane() {
    // The widget belongs to the window and may outlive the pane by a moment; its follower must not.
    delete m_follower.data();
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
    // The widget's positions are the model's (up to where a lagging widget still matches it): the selection
    // is taken from the exact text.
    const QTextCursor c = m_widget->textCursor();
    const auto from = static_cast<std::size_t>(c.selectionStart());
    const auto to = static_cast<std::size_t>(c.selectionEnd());
    return from < text().size() ? text().substr(from, std::min(to, text().size()) - from) : std::u16string();
}

namespace {

constexpr char16_t kNothing = 0x200B; // zero-width space

// What the widget shows for character i of the text.
char16_t shownChar(std::u16string_view text, std::size_t i) {
    const char16_t c = text[i];
    if (c == u'\n' || c == u'\t' || c >= 32)
        return c;
    if (c != u'\r')
        return kNothing;
    // A CR ends a line unless the LF of its line end stands before it or a LF or CR follows it.
    const bool afterLf = i > 0 && text[i - 1] == u'\n';
    const bool beforeEnd = i + 1 < text.size() && (text[i + 1] == u'\n' || text[i + 1] == u'\r');
    return afterLf || beforeEnd ? kNothing : u'\n';
}

} // namespace

QString QtPane::display(std::size_t from, std::size_t to) const {
    const std::u16string_view all = text();
    QString out(static_cast<qsizetype>(to - from), Qt::Uninitialized);
    QChar *d = out.data();
    for (std::size_t i = from; i < to; ++i)
        *d++ = QChar(shownChar(all, i));
    return out;
}

void QtPane::redrawCr(QTextCursor &c, std::size_t at) const {
    if (at >= text().size() || text()[at] != u'\r')
        return;
    const char16_t now = shownChar(text(), at);
    const QChar was = m_widget->document()->characterAt(static_cast<int>(at));
    if (was == QChar(now) || (now == u'\n' && was == QChar(QChar::ParagraphSeparator)))
        return;
    c.setPosition(static_cast<int>(at));
    c.setPosition(static_cast<int>(at + 1), QTextCursor::KeepAnchor);
    c.insertText(QString(QChar(now)));
}

void QtPane::textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) {
    if (removed == 0 && inserted.empty())
        return;
    const std::size_t before = text().size() + removed - inserted.size();
    const bool inSync = m_valid == before && m_widgetLength == before;
    const PaneFollower::Decision d = m_follower->decide();
    if (at == 0 && removed > 0 && inserted.size() == text().size()) {
        // The whole text replaced: shown from its top, or following its end when it was emptied.
        m_replaced = true;
        m_fromTop = !inserted.empty();
    }
    if (!d.hold)
        followWithBars(d.flood);
    if (!d.hold && inSync && !m_replaced) {
        apply(at, removed, inserted);
        return;
    }
    m_valid = std::min(m_valid, at);
    if (d.hold)
        m_follower->syncLater();
    else
        syncWidget();
}

void QtPane::syncFollowing() {
    followWithBars(true);
    syncWidget();
}

void QtPane::followWithBars(bool flood) {
    QScrollBar *bar = m_widget->verticalScrollBar();
    if (flood && (*m_scrollPending || bar->value() == bar->maximum()))
        m_follower->quietBars();
    else
        m_follower->showBars();
}

bool QtPane::widgetInSync() const {
    return m_valid == text().size() && m_widgetLength == text().size();
}

void QtPane::syncWidget() {
    m_follower->synced();
    if (widgetInSync())
        return;
    if (m_replaced && m_valid == 0) {
        m_replaced = false;
        *m_scrollPending = false;
        m_widget->setPlainText(display(0, text().size()));
        m_valid = m_widgetLength = text().size();
        if (!m_fromTop)
            scrollToBottomLater();
        return;
    }
    apply(m_valid, m_widgetLength - m_valid, std::u16string_view(text()).substr(m_valid));
}

// Puts one change into the widget's document, which held the model's text before it.
void QtPane::apply(std::size_t at, std::size_t removed, std::u16string_view inserted) {
    m_valid = m_widgetLength = text().size();
    QScrollBar *bar = m_widget->verticalScrollBar();
    const bool atBottom = *m_scrollPending || bar->value() == bar->maximum();
    QTextCursor c(m_widget->document());
    // Inside an edit block the cursor does not lay out its line to learn its x position, which nothing here
    // needs.
    c.beginEditBlock();
    c.setPosition(static_cast<int>(at));
    if (removed > 0)
        c.setPosition(static_cast<int>(at + removed), QTextCursor::KeepAnchor);
    c.insertText(display(at, at + inserted.size()));
    // A CR on either side of the change may end a line now, or no longer.
    if (at > 0)
        redrawCr(c, at - 1);
    redrawCr(c, at + inserted.size());
    c.endEditBlock();
    if (atBottom && at + inserted.size() == text().size())
        scrollToBottomLater();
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
            QScrollBar *bar = widget->verticalScrollBar();
            // A jump of more than a screenful repaints the whole view anyway; made while the view does not
            // update, it does not lay out every line it passes to learn how far the view moved (a flood's
            // lines that are never seen are then never shaped, and hold no layout).
            QWidget *view = widget->viewport();
            const int rows = view->height() / std::max(1, widget->fontMetrics().lineSpacing());
            if (bar->maximum() - bar->value() > rows && view->updatesEnabled()) {
                view->setUpdatesEnabled(false);
                bar->setValue(bar->maximum());
                view->setUpdatesEnabled(true);
            } else {
                bar->setValue(bar->maximum());
            }
        },
        Qt::QueuedConnection);
}

} // namespace qtui
