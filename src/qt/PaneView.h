#pragma once

#include "qt/ViewTime.h"

#include <QAbstractScrollArea>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class QScrollBar;
class QTextCharFormat;
class QTextLayout;

namespace qtui {

// Shows a pane's text straight from the pane's own string, which it never copies: it keeps the positions
// where the lines start and lays out only the lines it draws (about a screenful of layouts at most).
// Positions in the view are positions in the text.
//
// LF ends a line, and so does a CR that ends a line by itself (a switch that ends its lines with CR alone, a
// progress count rewritten in place); a CR beside the LF of its line end, or before another CR, and the other
// control characters except tab show as nothing. So no run of progress output makes one long line to lay out.
//
// The view follows the text only while someone can see it: a hidden view looks at the text again when it is
// shown, and while text keeps arriving a visible view takes it in at most every 500 ms (each time it draws
// every visible line). Text after a quiet spell goes in at once. The view keeps showing the end while it
// shows the end; scrolled elsewhere, it stays there. It paces itself by the time it is handed.
class PaneView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PaneView(QWidget *parent, ViewTime &time = ViewTime::real());
    ~PaneView() override;
    PaneView(const PaneView &) = delete;
    PaneView &operator=(const PaneView &) = delete;

    // The text shown, owned by the caller, who tells every change of it; null shows nothing.
    void setSource(const std::u16string *text);
    // `removed` characters at `at` gave way to `inserted` ones. `replacedAll`: the whole text was set anew,
    // shown from its top unless it is empty (then the view follows its end as text arrives).
    void textChanged(std::size_t at, std::size_t removed, std::size_t inserted, bool replacedAll);

    // Word wrap at the view's width; off: long lines run on and the view scrolls sideways.
    void setWordWrap(bool on);
    bool wordWrap() const { return m_wrap; }

    // The selection, from its anchor to the caret (positions in the text).
    std::size_t anchor() const { return m_anchor; }
    std::size_t cursorPosition() const { return m_cursor; }
    std::size_t selectionStart() const { return std::min(m_anchor, m_cursor); }
    std::size_t selectionEnd() const { return std::max(m_anchor, m_cursor); }
    void setSelection(std::size_t anchor, std::size_t cursor);
    void selectAll();
    // Puts the selection on the clipboard as shown: line ends as LF, without what shows as nothing.
    void copy() const;

    // Whether the view has taken every change of the text.
    bool inSync() const { return !m_pending; }
    // Takes the text in as it is now and draws it at once, as a refresh does while text floods in.
    void refresh();
    // How far into the text the line index reaches.
    std::size_t indexedLength() const { return m_indexedTo; }
    // The lines of the text (as far as the index reaches).
    std::size_t lineCount() const { return m_starts.size(); }
    // The text as shown, as far as the index reaches: line ends as LF, what shows as nothing as U+200B.
    QString shownText() const;
    // The lines whose layouts the view holds.
    int laidOutLines() const;
    // The characters of the layouts the view holds.
    std::size_t laidOutCharacters() const;
    // Where the caret stands at a position, in the viewport's coordinates.
    QRect positionRect(std::size_t pos);
    // The position under a point of the viewport.
    std::size_t positionAt(QPoint p);

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void showEvent(QShowEvent *e) override;
    void changeEvent(QEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;

private:
    struct Laid {
        std::size_t line;
        std::size_t start;
        std::size_t length;
        std::unique_ptr<QTextLayout> layout;
        bool piece = false; // a piece of a long line (see pieced())
    };
    struct Place {
        std::size_t line;
        std::size_t row; // within the line
    };

    std::u16string_view text() const;
    // Forgets the line index, the layouts and the selection: the text is to be read from its start.
    void startOver();
    bool endsLine(std::size_t i) const;
    // Extends the line index to the end of the text.
    void ensureIndex();
    std::size_t lineStart(std::size_t line) const { return m_starts[line]; }
    // Where the line's shown characters end (before its line end).
    std::size_t lineEnd(std::size_t line) const;
    std::size_t lineOf(std::size_t pos) const;
    // The line's layout, made when it is not held.
    QTextLayout &layoutOf(std::size_t line);

    // A line longer than kPiecedAbove in a view without word wrap is laid out in pieces of kPiece characters,
    // side by side on its one row, and only the pieces in view are laid out: a line that keeps growing (a
    // switch that sends no line end) costs each refresh its newest piece, not its whole length.
    bool pieced(std::size_t line) const;
    std::size_t pieceCount(std::size_t line) const;
    std::size_t pieceStart(std::size_t line, std::size_t k) const;
    std::size_t pieceEnd(std::size_t line, std::size_t k) const;
    // The piece that shows position `pos` of the line.
    std::size_t pieceOfPos(std::size_t line, std::size_t pos) const;
    QTextLayout &pieceLayout(std::size_t line, std::size_t k);
    // Where piece k starts on the row; measures the pieces before it that were not measured yet.
    qreal pieceLeft(std::size_t line, std::size_t k);
    // The piece under x on the row.
    std::size_t pieceAtX(std::size_t line, qreal x);
    // The width of the whole pieced line.
    qreal piecedWidth(std::size_t line);
    // Draws the pieces of the line in view, its row at (x, y).
    void paintPieces(QPainter &painter, std::size_t line, qreal x, qreal y, const QTextCharFormat &selected,
                     bool caret);
    // The characters from `start` shown as one layout, not laid out yet.
    std::unique_ptr<QTextLayout> makeLayout(std::size_t start, std::size_t length);
    // The same laid out on one row (no word wrap), beginning at `left` on the row.
    std::unique_ptr<QTextLayout> oneRow(std::size_t start, std::size_t length, qreal left);
    void forgetLayouts();
    // Rows of the lines before `line` and of `line` itself (a line not laid out counts one row).
    std::size_t rowOfLine(std::size_t line) const;
    std::size_t rowsOf(std::size_t line) const;
    Place placeOfRow(std::size_t row) const;
    std::size_t totalRows() const;
    int rowHeight() const;
    int visibleRows() const;
    // Lays out the lines at the end of the text (when wrapping) and sets the scroll ranges; shows the end
    // when `follow`.
    void fixRanges(bool follow);
    // Lays out what is visible; drops every other layout.
    void layoutVisible();
    bool atEnd() const;
    static void setBarRange(QScrollBar *bar, int max);
    // Takes the text as it is now.
    void sync();
    void syncFollowing();
    void takeChange();
    // While text keeps arriving and the view follows its end, the vertical scroll bar is redrawn at most
    // every kBarGapMs (drawing a bar costs more than drawing the text it follows); the operator's own
    // scrolling shows at once. The horizontal bar changes only when a wider line comes, and shows it at once.
    void quietBars();
    void showBars();
    void followWithBars(bool flood);
    void moveCursor(std::size_t pos, bool keepAnchor);
    void ensureVisible(std::size_t pos);
    void selectionChanged(std::size_t oldStart, std::size_t oldEnd);

    static constexpr qint64 kQuietMs = 200;
    // A flood scrolls by faster than anyone reads: each refresh lays out and draws a screenful of new lines,
    // so it comes a few times a second.
    static constexpr qint64 kFloodGapMs = 500;
    static constexpr int kBarGapMs = 1000;
    static constexpr int kMargin = 4;
    static constexpr qreal kTabStop = 80;
    static constexpr std::size_t kPiece = 128;
    static constexpr std::size_t kPiecedAbove = 512;

    const std::u16string *m_text = nullptr;
    // Where each line starts; the characters before m_indexedTo are indexed.
    std::vector<std::uint32_t> m_starts{0};
    std::size_t m_indexedTo = 0;
    // The rows beyond the first of the wrapped lines laid out so far.
    std::map<std::size_t, std::size_t> m_extraRows;
    std::vector<Laid> m_layouts;
    // Of each pieced line: where each of its measured pieces ends on the row (pieces wholly before the line's
    // end only, which text arriving at the end does not change).
    std::map<std::size_t, std::vector<qreal>> m_pieceRights;
    int m_widest = 0; // the widest line laid out since the text was set
    int m_laidWidth = 0;
    bool m_wrap = true;
    std::size_t m_anchor = 0;
    std::size_t m_cursor = 0;
    bool m_selecting = false;

    // Changes wait while the view is hidden or text floods in.
    bool m_pending = false;
    bool m_replaced = false;
    bool m_fromTop = false;
    ViewTime &m_time;
    std::unique_ptr<ViewTime::Timer> m_timer;    // the change that waits during a flood
    std::unique_ptr<ViewTime::Timer> m_barTimer; // the bars drawn again after a flood
    std::optional<std::int64_t> m_paintedAt;     // when the view was last drawn (ms of m_time)
    std::optional<std::int64_t> m_changedAt;     // when the text last changed
};

} // namespace qtui
