#pragma once

#include "ports/Pane.h"

#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>

#include <memory>

namespace qtui {

// A rich-text pane shown by a QPlainTextEdit. The model keeps the exact characters (the procedures search
// them); the widget shows one character for each of them, so positions are the same in both and an insert
// anywhere is one cursor insert. LF is a line end, and so is a CR that ends a line by itself (a switch that
// ends its lines with CR alone, a progress count rewritten in place); a CR beside the LF of its line end, or
// before another CR, and the other control characters show as nothing. Every line end starts a new block of
// the widget, so no run of progress output makes one long line to lay out.
//
// The widget follows the model only while someone can see it: a hidden pane is brought up to date when it is
// shown, and while text keeps arriving a visible pane takes it in at most every 400 ms (each change lays out
// the lines at the pane's end and each repaint draws every visible line). Text after a quiet spell goes in at
// once.
class QtPane : public ports::PaneModel {
public:
    explicit QtPane(QWidget *parent);
    ~QtPane() override;
    QtPane(const QtPane &) = delete;
    QtPane &operator=(const QtPane &) = delete;
    QPlainTextEdit *widget() const { return m_widget; }

    void setVisible(bool visible) override;
    void setGeometry(const ports::Rect &r) override;
    void setWordWrap(bool on) override;
    void setBackColor(std::uint32_t rgb) override;
    std::u16string selectedText() const override;

    // Whether the widget shows the model as it is.
    bool widgetInSync() const;

protected:
    void textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) override;

private:
    friend class PaneFollower;
    // What the widget shows for the model's characters [from, to).
    QString display(std::size_t from, std::size_t to) const;
    // Shows the character at `at` anew when it is a CR, whose look depends on its neighbours.
    void redrawCr(QTextCursor &c, std::size_t at) const;
    // Brings the widget up to the model now.
    void syncWidget();
    // The widget takes the text that arrived while it waited (the follower's timer).
    void syncFollowing();
    // Before the widget takes a change: its scroll bars are drawn seldom while it follows its end through a
    // flood, else at once.
    void followWithBars(bool flood);
    void apply(std::size_t at, std::size_t removed, std::u16string_view inserted);
    void scrollToBottomLater();

    QPlainTextEdit *m_widget;
    QPointer<class PaneFollower> m_follower; // owned by the widget
    // The widget's document holds m_widgetLength characters, of which the first m_valid are the model's.
    std::size_t m_valid = 0;
    std::size_t m_widgetLength = 0;
    // The whole text was replaced since the widget last took a change: it is shown from its top, unless it
    // was emptied.
    bool m_replaced = false;
    bool m_fromTop = false;
    std::shared_ptr<bool> m_scrollPending = std::make_shared<bool>(false);
};

} // namespace qtui
