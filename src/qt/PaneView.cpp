/*
 * Shows a UTF-16 text that its owner holds in a scrolling view with a caret and a selection,
 * laying out only the rows in view. The owner calls setSource, then textChanged after each edit.
 * textChanged cuts back a line index (m_starts, extended lazily up to m_indexedTo) and the cached
 * layouts. takeChange then either syncs at once or, while changes keep arriving, defers through a
 * timer so that a flood repaints at a bounded rate. sync extends the index, sets the bar ranges in
 * fixRanges and asks for a paint. paintEvent lays out what is in view and draws it. When wrapping
 * is off, lines longer than kPiecedAbove are split into pieces of about kPiece characters, each
 * laid out as one row and placed from cached cumulative widths.
 */
#include "qt/PaneView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>

namespace qtui {

namespace {

// Stands in for a control character so that it takes a position but draws nothing: each shown
// string keeps the text's length, and a layout's cursor index equals the offset into the line.
constexpr char16_t kNothing = 0x200B; // zero-width space

// Covers every C0 control except the tab, which stays so the layout applies tab stops; CR and LF
// fall in this range, so a line's own break character is laid out as zero width.
bool showsNothing(char16_t c) {
    return c < 32 && c != u'\t';
}

// A word for double-click selection is a run of letters, digits and underscores.
bool isWordChar(char16_t c) {
    return c == u'_' || QChar(c).isLetterOrNumber();
}

} // namespace

// m_timer runs a deferred sync when a flood's paint falls due; m_barTimer brings back the painting
// of the vertical bar. Any action the operator takes on either bar shows the bars at once.
PaneView::PaneView(QWidget *parent, ViewTime &time)
    : QAbstractScrollArea(parent), m_time(time), m_timer(time.timer([this] { syncFollowing(); })),
      m_barTimer(time.timer([this] { showBars(); })) {
    for (QScrollBar *bar : {verticalScrollBar(), horizontalScrollBar()})
        connect(bar, &QAbstractSlider::actionTriggered, this, &PaneView::showBars);
    // The horizontal range is in pixels, so one arrow step moves 20 pixels; the vertical range
    // counts rows.
    horizontalScrollBar()->setSingleStep(20);
    viewport()->setCursor(Qt::IBeamCursor);
}

PaneView::~PaneView() = default;

// A null source reads as an empty text.
std::u16string_view PaneView::text() const {
    return m_text ? std::u16string_view(*m_text) : std::u16string_view();
}

// One line starting at 0, nothing indexed, and no cached measures; positions start again from 0.
void PaneView::startOver() {
    m_starts.assign(1, 0);
    m_indexedTo = 0;
    forgetLayouts();
    m_anchor = m_cursor = 0;
    m_selecting = false;
}

// Only the pointer is kept, so the string must stay alive while it is the source. A hidden view
// only marks itself pending, and showEvent syncs it.
void PaneView::setSource(const std::u16string *text) {
    m_text = text;
    startOver();
    m_replaced = false;
    if (isVisible())
        sync();
    else
        m_pending = true;
}

// ---- the line index ---------------------------------------------------------------------------------------

// A CR ends a line unless the LF of its line end stands before it or a LF or CR follows it.
bool PaneView::endsLine(std::size_t i) const {
    // The precondition is i < size. For example, "a\r\nb": the CR is followed by the LF, so only
    // the LF ends the line. In "a\n\rb" the CR stands after the LF and does not end one. In
    // "a\r\r\nb" neither CR does. In "a\rb" the lone CR ends the line. Each of these is one break.
    const std::u16string_view t = text();
    const char16_t c = t[i];
    if (c == u'\n')
        return true;
    if (c != u'\r')
        return false;
    const bool afterLf = i > 0 && t[i - 1] == u'\n';
    const bool beforeEnd = i + 1 < t.size() && (t[i + 1] == u'\n' || t[i + 1] == u'\r');
    return !afterLf && !beforeEnd;
}

// Scans only from where the last scan stopped, so text appended at the end costs only its own
// length. A break at the very end adds an empty last line.
void PaneView::ensureIndex() {
    const std::size_t n = text().size();
    for (std::size_t i = m_indexedTo; i < n; ++i)
        if (endsLine(i))
            m_starts.push_back(static_cast<std::uint32_t>(i + 1));
    m_indexedTo = n;
}

std::size_t PaneView::lineEnd(std::size_t line) const {
    return line + 1 < m_starts.size() ? m_starts[line + 1] - 1 : m_indexedTo;
}

std::size_t PaneView::lineOf(std::size_t pos) const {
    const auto it = std::upper_bound(m_starts.begin(), m_starts.end(), pos);
    return static_cast<std::size_t>(it - m_starts.begin()) - 1;
}

void PaneView::textChanged(std::size_t at, std::size_t removed, std::size_t inserted, bool replacedAll) {
    if (replacedAll) {
        startOver();
        m_replaced = true;
        // A replaced non-empty text is shown from its top; an empty one follows the end, which is
        // row 0 anyway.
        m_fromTop = !text().empty();
    } else {
        // The characters before `keep` look as they did: the one before the change may be a CR whose look
        // depends on what follows it.
        const std::size_t keep = at > 0 ? at - 1 : 0;
        // Line starts after `keep` are dropped so that ensureIndex rescans from keep; the start 0
        // always stays. Example: "ab\r" indexed with starts {0,3}, then "\n" appended at 3. keep=2
        // cuts the starts to {0}. The rescan sees the CR followed by the LF, which is not a break,
        // then the LF, which is, giving {0,4}.
        if (keep < m_indexedTo) {
            m_indexedTo = keep;
            m_starts.erase(std::upper_bound(m_starts.begin() + 1, m_starts.end(), keep), m_starts.end());
        }
        // This is the line that holds keep, the last one still in the index. Layouts of later
        // lines go, and so does this line's whole layout and every piece of it that does not end
        // at or before keepTo.
        const std::size_t firstChanged = m_starts.size() - 1;
        // The pieces of a long line wholly before `keep` look as they did: text arriving at the end of a line
        // costs its newest piece only.
        const std::size_t keepTo = std::min(keep, m_indexedTo);
        std::erase_if(m_layouts, [&](const Laid &l) {
            return l.line > firstChanged ||
                   (l.line == firstChanged && !(l.piece && l.start + l.length <= keepTo));
        });
        // This line's wrapped row count may change, so its extra rows and every later line's go
        // (lower_bound includes it). Piece widths of later lines go (upper_bound excludes it), and
        // this line's widths are trimmed next.
        m_extraRows.erase(m_extraRows.lower_bound(firstChanged), m_extraRows.end());
        m_pieceRights.erase(m_pieceRights.upper_bound(firstChanged), m_pieceRights.end());
        // rights[i] is the right edge of piece i. The loop pops the last measured piece until that
        // piece ends at or before keepTo. The end is start + count*kPiece, moved one later over a
        // high surrogate, matching pieceStart's rule.
        if (const auto it = m_pieceRights.find(firstChanged); it != m_pieceRights.end()) {
            // A measured piece stays measured when it ends before `keepTo`.
            auto &rights = it->second;
            const std::u16string_view t = text();
            while (!rights.empty()) {
                std::size_t end = m_starts[firstChanged] + rights.size() * kPiece;
                if (end - 1 < keepTo && end - 1 < t.size() && QChar::isHighSurrogate(t[end - 1]))
                    ++end;
                if (end <= keepTo)
                    break;
                rights.pop_back();
            }
        }
        // Positions at or after the removed span shift by inserted−removed; those inside it snap
        // to `at`. Example: a change at 4 that removes 3 and inserts 5 moves a cursor at 10 to 12
        // and a cursor at 5 to 4.
        for (std::size_t *p : {&m_anchor, &m_cursor})
            *p = *p >= at + removed ? *p - removed + inserted : std::min(*p, at);
    }
    takeChange();
}

// Gives the indexed text as the view shows it: a '\n' for each character that ends a line, a
// zero-width space for other controls (such as the CR of a CR LF), and the same length, so offsets
// map one to one.
QString PaneView::shownText() const {
    const std::u16string_view t = text();
    QString out(static_cast<qsizetype>(m_indexedTo), Qt::Uninitialized);
    std::size_t next = 1;
    for (std::size_t i = 0; i < m_indexedTo; ++i) {
        // `next` walks m_starts in step with i: a start at i+1 means character i ended a line.
        if (next < m_starts.size() && m_starts[next] == i + 1) {
            out[static_cast<qsizetype>(i)] = QLatin1Char('\n');
            ++next;
        } else {
            out[static_cast<qsizetype>(i)] = QChar(showsNothing(t[i]) ? kNothing : t[i]);
        }
    }
    return out;
}

// ---- layouts and rows -------------------------------------------------------------------------------------

int PaneView::rowHeight() const {
    // Kept at least 1 so that the divisions by the row height never divide by zero.
    return std::max(1, fontMetrics().lineSpacing());
}

int PaneView::visibleRows() const {
    // Counts the whole rows that fit between the top and bottom margins, at least 1, so the bar's
    // page step and range stay positive.
    return std::max(1, (viewport()->height() - 2 * kMargin) / rowHeight());
}

// Builds an unlaid layout for one span, with controls swapped for kNothing so that cursor indices
// match text offsets. It wraps at words, or anywhere, only while wrapping is on. The caller runs
// beginLayout and endLayout.
std::unique_ptr<QTextLayout> PaneView::makeLayout(std::size_t start, std::size_t length) {
    const std::u16string_view t = text().substr(start, length);
    QString shown(static_cast<qsizetype>(length), Qt::Uninitialized);
    for (std::size_t i = 0; i < length; ++i)
        shown[static_cast<qsizetype>(i)] = QChar(showsNothing(t[i]) ? kNothing : t[i]);
    auto layout = std::make_unique<QTextLayout>(shown, font(), viewport());
    QTextOption option;
    option.setWrapMode(m_wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(kTabStop);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    return layout;
}

// Lays out a span as a single row: the layout for pieces, which only exist while wrapping is off,
// so the row never wraps.
std::unique_ptr<QTextLayout> PaneView::oneRow(std::size_t start, std::size_t length, qreal left) {
    auto layout = makeLayout(start, length);
    const std::u16string_view t = text().substr(start, length);
    if (left > 0 && t.find(u'\t') != std::u16string_view::npos) {
        // A piece that begins at `left` on its row keeps the row's tab stops (every 80 from the row's start).
        QTextOption option = layout->textOption();
        QList<QTextOption::Tab> tabs;
        // Bounds how far the piece can reach (every character at the widest glyph, plus two
        // stops), so that enough stops are listed.
        const qreal reach = static_cast<qreal>(length) * fontMetrics().maxWidth() + 2 * kTabStop;
        // The first stop lies after `left` in the row's coordinates and is shifted into the
        // piece's. For example, with stops every 80 and left 130, the stops are 160 and 240, set
        // at 30 and 110 in the piece.
        for (qreal stop = std::floor(left / kTabStop) * kTabStop + kTabStop; stop - left <= reach;
             stop += kTabStop)
            tabs.append(QTextOption::Tab(stop - left, QTextOption::LeftTab));
        option.setTabs(tabs);
        layout->setTextOption(option);
    }
    layout->beginLayout();
    QTextLine row = layout->createLine();
    if (row.isValid()) {
        row.setLineWidth(std::max(1, viewport()->width() - 2 * kMargin));
        row.setPosition(QPointF(0, 0));
    }
    layout->endLayout();
    return layout;
}

// A whole-line layout is reused only while its start and length still match the index. Otherwise
// every cached layout of the line (whole or pieces) is dropped and the line is laid out again, row
// by row. This also records the line's extra rows and widens m_widest.
QTextLayout &PaneView::layoutOf(std::size_t line) {
    const std::size_t start = m_starts[line];
    const std::size_t length = lineEnd(line) - start;
    for (const Laid &l : m_layouts)
        if (!l.piece && l.line == line && l.start == start && l.length == length)
            return *l.layout;
    std::erase_if(m_layouts, [line](const Laid &l) { return l.line == line; });

    auto layout = makeLayout(start, length);
    const qreal width = std::max(1, viewport()->width() - 2 * kMargin);
    const int rh = rowHeight();
    int rows = 0;
    layout->beginLayout();
    for (QTextLine row = layout->createLine(); row.isValid(); row = layout->createLine()) {
        row.setLineWidth(width);
        row.setPosition(QPointF(0, rows * rh));
        // m_widest only grows until forgetLayouts; fixRanges takes the horizontal range from it.
        m_widest = std::max(m_widest, static_cast<int>(std::ceil(row.naturalTextWidth())));
        ++rows;
    }
    layout->endLayout();
    // Only lines of more than one row are stored, so rowOfLine sums just the wrapped lines; a line
    // laid out in 3 rows stores 2.
    if (rows > 1)
        m_extraRows[line] = static_cast<std::size_t>(rows - 1);
    else
        m_extraRows.erase(line);
    m_layouts.push_back({line, start, length, std::move(layout)});
    return *m_layouts.back().layout;
}

// A line is pieced only while wrapping is off; a wrapped line is laid out whole however long it
// is.
bool PaneView::pieced(std::size_t line) const {
    return !m_wrap && lineEnd(line) - m_starts[line] > kPiecedAbove;
}

// The ceiling of length/kPiece, at least 1, so an empty line still has one piece.
std::size_t PaneView::pieceCount(std::size_t line) const {
    return std::max<std::size_t>(1, (lineEnd(line) - m_starts[line] + kPiece - 1) / kPiece);
}

// Piece k nominally begins at start + k*kPiece. A boundary that would split a surrogate pair moves
// one later, and a boundary at or past the end gives the end.
std::size_t PaneView::pieceStart(std::size_t line, std::size_t k) const {
    const std::size_t start = m_starts[line];
    const std::size_t end = lineEnd(line);
    if (k == 0)
        return start;
    std::size_t b = start + k * kPiece;
    if (b >= end)
        return end;
    // A character of two halves stays whole in one piece.
    if (QChar::isHighSurrogate(text()[b - 1]))
        ++b;
    return std::min(b, end);
}

std::size_t PaneView::pieceEnd(std::size_t line, std::size_t k) const {
    return k + 1 >= pieceCount(line) ? lineEnd(line) : pieceStart(line, k + 1);
}

// The first guess comes from dividing by kPiece. When a surrogate pushed that piece's start one
// later than pos, pos belongs to the piece before. Positions before the line fall in piece 0, and
// those past its end in the last piece.
std::size_t PaneView::pieceOfPos(std::size_t line, std::size_t pos) const {
    const std::size_t start = m_starts[line];
    std::size_t k = std::min((std::max(pos, start) - start) / kPiece, pieceCount(line) - 1);
    if (k > 0 && pos < pieceStart(line, k))
        --k;
    return k;
}

// A cached piece is reused only with the same start and length. Otherwise the line's whole layout
// and any piece with this start (such as the last piece after the line grew) are dropped. The new
// row is laid out from pieceLeft so that its tab stops line up with the row's.
QTextLayout &PaneView::pieceLayout(std::size_t line, std::size_t k) {
    const std::size_t start = pieceStart(line, k);
    const std::size_t length = pieceEnd(line, k) - start;
    for (const Laid &l : m_layouts)
        if (l.piece && l.line == line && l.start == start && l.length == length)
            return *l.layout;
    std::erase_if(m_layouts, [&](const Laid &l) { return l.line == line && (!l.piece || l.start == start); });
    m_layouts.push_back({line, start, length, oneRow(start, length, pieceLeft(line, k)), true});
    return *m_layouts.back().layout;
}

// The left edge of piece k is the right edge of piece k−1, taken from cumulative widths that are
// measured on demand. Each piece is measured from its predecessor's right edge, so its tabs land
// where they stand on the row. With widths 100 and 120, rights is {100,220} and piece 2 starts at
// 220.
qreal PaneView::pieceLeft(std::size_t line, std::size_t k) {
    auto &rights = m_pieceRights[line];
    // Only pieces before the last one are measured for good: the last one grows with the line.
    const std::size_t want = std::min(k, pieceCount(line) - 1);
    while (rights.size() < want) {
        const std::size_t i = rights.size();
        const std::size_t start = pieceStart(line, i);
        const auto layout = oneRow(start, pieceEnd(line, i) - start, i > 0 ? rights[i - 1] : 0);
        const qreal width = layout->lineCount() > 0 ? layout->lineAt(0).naturalTextWidth() : 0;
        rights.push_back((i > 0 ? rights[i - 1] : 0) + width);
    }
    return want == 0 ? 0 : rights[want - 1];
}

// Returns the first piece whose right edge lies beyond x. An x past every measured piece gives the
// last piece, since the search stops before rights[last]; a line of one piece always gives 0. With
// rights {100,220,…}, x=150 gives piece 1.
std::size_t PaneView::pieceAtX(std::size_t line, qreal x) {
    const std::size_t last = pieceCount(line) - 1;
    // Measures every piece before the last, so rights holds `last` entries before the search.
    pieceLeft(line, last);
    const auto &rights = m_pieceRights[line];
    // The view mostly shows the line's first pieces: those are looked at first, the rest searched.
    const std::size_t near = std::min<std::size_t>(last, 8);
    for (std::size_t k = 0; k < near; ++k)
        if (rights[k] > x)
            return k;
    const auto it = std::upper_bound(rights.begin() + static_cast<std::ptrdiff_t>(near),
                                     rights.begin() + static_cast<std::ptrdiff_t>(last), x);
    return static_cast<std::size_t>(it - rights.begin());
}

// The line's full width is the last piece's left edge plus that piece's own width; this lays out
// the last piece.
qreal PaneView::piecedWidth(std::size_t line) {
    const std::size_t last = pieceCount(line) - 1;
    QTextLayout &layout = pieceLayout(line, last);
    return pieceLeft(line, last) + (layout.lineCount() > 0 ? layout.lineAt(0).naturalTextWidth() : 0);
}

// Counts the distinct lines in the layout cache; with laidOutCharacters this shows how much
// layoutVisible leaves cached.
int PaneView::laidOutLines() const {
    std::vector<std::size_t> lines;
    for (const Laid &l : m_layouts)
        if (std::find(lines.begin(), lines.end(), l.line) == lines.end())
            lines.push_back(l.line);
    return static_cast<int>(lines.size());
}

std::size_t PaneView::laidOutCharacters() const {
    std::size_t n = 0;
    for (const Laid &l : m_layouts)
        n += l.length;
    return n;
}

// Everything here depends on the font, the width or the wrap mode. m_widest restarts at 0 and
// grows back as lines are laid out.
void PaneView::forgetLayouts() {
    m_layouts.clear();
    m_extraRows.clear();
    m_pieceRights.clear();
    m_widest = 0;
}

std::size_t PaneView::rowOfLine(std::size_t line) const {
    std::size_t row = line;
    for (auto it = m_extraRows.begin(); it != m_extraRows.end() && it->first < line; ++it)
        row += it->second;
    return row;
}

std::size_t PaneView::rowsOf(std::size_t line) const {
    const auto it = m_extraRows.find(line);
    return 1 + (it == m_extraRows.end() ? 0 : it->second);
}

std::size_t PaneView::totalRows() const {
    return rowOfLine(m_starts.size());
}

PaneView::Place PaneView::placeOfRow(std::size_t row) const {
    std::size_t extra = 0;
    for (const auto &[line, more] : m_extraRows) {
        const std::size_t first = line + extra;
        if (row < first)
            break;
        if (row <= first + more)
            return {line, row - first};
        extra += more;
    }
    return {std::min(row - extra, m_starts.size() - 1), 0};
}

// A bar shown or hidden by a new range makes the scroll area lay out its children again, which also raises
// both bar strips over the viewport; with both bars in use each raise moves one strip above the other and
// repaints it with what lies beneath. So a range that leaves the bar as needed as it was is set unannounced:
// the view draws itself after every change of its ranges.
void PaneView::setBarRange(QScrollBar *bar, int max) {
    // The blocker keeps the bar's signals from the scroll area, so setting the range does not make
    // it lay out its children again.
    QSignalBlocker quiet(bar);
    // The blocker is let go only when the bar turns from needed to not needed, or back, since only
    // then must the area show or hide it.
    if ((max > 0) != (bar->maximum() > bar->minimum()))
        quiet.unblock();
    bar->setRange(0, max);
}

// Also true when there is nothing to scroll (value and maximum both 0); sync and resizes use it to
// decide whether to keep following the end.
bool PaneView::atEnd() const {
    const QScrollBar *bar = verticalScrollBar();
    return bar->value() == bar->maximum();
}

// The vertical range is in rows: the total minus those in view. Laying out the visible lines can
// find wrapped rows not counted before, so a second pass runs with the new total, and follow puts
// the view on the new last row.
void PaneView::fixRanges(bool follow) {
    const std::size_t visible = static_cast<std::size_t>(visibleRows());
    QScrollBar *bar = verticalScrollBar();
    for (int pass = 0; pass < 2; ++pass) {
        // With wrapping on, the lines of the last screenful are laid out first so their extra rows
        // are counted and the maximum reaches the true end.
        if (m_wrap) {
            // The rows of the lines at the end set how far the view scrolls.
            std::size_t rows = 0;
            for (std::size_t line = m_starts.size(); line-- > 0 && rows < visible;)
                rows += static_cast<std::size_t>(layoutOf(line).lineCount());
        }
        const std::size_t total = totalRows();
        const int max = static_cast<int>(total > visible ? total - visible : 0);
        setBarRange(bar, max);
        bar->setPageStep(static_cast<int>(visible));
        if (follow)
            bar->setValue(max);
        layoutVisible();
        if (totalRows() == total)
            break;
    }
    QScrollBar *h = horizontalScrollBar();
    const int width = viewport()->width();
    // The horizontal range in pixels: the widest laid row plus both margins, minus the view's
    // width; 0 while wrapping.
    setBarRange(h, m_wrap ? 0 : std::max(0, m_widest + 2 * kMargin - width));
    h->setPageStep(width);
}

// Lays out from the top line down until the rows in view plus one are filled. For pieced lines
// only the pieces under the horizontal window are laid out. Every cached layout outside that span
// is then dropped.
void PaneView::layoutVisible() {
    const Place top = placeOfRow(static_cast<std::size_t>(verticalScrollBar()->value()));
    // Rows are counted from the top line's first row, so the rows of that line already above the
    // view (top.row) are added.
    const std::size_t wanted = static_cast<std::size_t>(visibleRows()) + 1 + top.row;
    std::size_t rows = 0;
    std::size_t line = top.line;
    // Of each pieced line in view: the characters of its pieces in view.
    std::map<std::size_t, std::pair<std::size_t, std::size_t>> shownPieces;
    const qreal left = horizontalScrollBar()->value();
    for (; line < m_starts.size() && rows < wanted; ++line) {
        if (!pieced(line)) {
            rows += static_cast<std::size_t>(layoutOf(line).lineCount());
            continue;
        }
        const std::size_t first = pieceAtX(line, left);
        const std::size_t last = pieceAtX(line, left + viewport()->width());
        for (std::size_t k = first; k <= last; ++k)
            pieceLayout(line, k);
        // The full width of a pieced line widens the horizontal range as well; piecedWidth lays
        // out its last piece to get it.
        m_widest = std::max(m_widest, static_cast<int>(std::ceil(piecedWidth(line))));
        shownPieces[line] = {pieceStart(line, first), pieceEnd(line, last)};
        rows += 1;
    }
    // `line` is now one past the last line laid out. Lines outside the span lose every layout,
    // unpieced lines keep only their whole layout, and pieced lines keep the pieces in view plus
    // the last one.
    std::erase_if(m_layouts, [&](const Laid &l) {
        if (l.line < top.line || l.line >= line)
            return true;
        const auto shown = shownPieces.find(l.line);
        if (shown == shownPieces.end())
            return l.piece;
        // The last piece stays too: it gives the line's width.
        return !l.piece || ((l.start < shown->second.first || l.start >= shown->second.second) &&
                            l.start + l.length != lineEnd(l.line));
    });
}

// ---- following the text -----------------------------------------------------------------------------------

void PaneView::takeChange() {
    // A change that comes within kQuietMs of the one before counts as a flood. While one runs and
    // the last paint was less than kFloodGapMs ago, the timer is armed for the rest of that gap
    // instead of syncing now. If the gap were 50 ms and the paint 30 ms ago, it would wait 20 ms.
    const std::int64_t now = m_time.ms();
    const bool keepsArriving = m_changedAt && now - *m_changedAt < kQuietMs;
    m_changedAt = now;
    m_pending = true;
    if (!isVisible())
        return;
    if (keepsArriving && m_paintedAt && now - *m_paintedAt < kFloodGapMs) {
        // An active timer is not restarted, so a steady flood still syncs one gap after the paint,
        // not after its latest change.
        if (!m_timer->isActive())
            m_timer->start(kFloodGapMs - (now - *m_paintedAt));
        return;
    }
    followWithBars(keepsArriving);
    sync();
}

// Runs when the flood timer fires, and treats the change as part of a flood.
void PaneView::syncFollowing() {
    if (!isVisible())
        return; // hidden meanwhile: it catches up when shown
    followWithBars(true);
    sync();
}

// Syncs and then paints before returning, instead of queueing an update as sync does.
void PaneView::refresh() {
    syncFollowing();
    viewport()->repaint();
}

// Whether to follow the end is read before fixRanges moves the range: a view at the end stays at
// the end as text arrives, while one scrolled up stays where it is. A replacement decides instead:
// a non-empty text goes to its top.
void PaneView::sync() {
    m_timer->stop();
    m_pending = false;
    ensureIndex();
    const bool fromTop = m_replaced && m_fromTop;
    const bool follow = m_replaced ? !m_fromTop : atEnd();
    m_replaced = false;
    if (fromTop) {
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
    }
    fixRanges(follow);
    viewport()->update();
}

// During a flood at the end the thumb would move on each sync, so the vertical bar stops painting
// until the bar timer fires; otherwise it shows at once.
void PaneView::followWithBars(bool flood) {
    if (flood && atEnd())
        quietBars();
    else
        showBars();
}

void PaneView::quietBars() {
    verticalScrollBar()->setUpdatesEnabled(false);
    if (!m_barTimer->isActive())
        m_barTimer->start(kBarGapMs);
}

void PaneView::showBars() {
    m_barTimer->stop();
    if (!verticalScrollBar()->updatesEnabled())
        verticalScrollBar()->setUpdatesEnabled(true);
}

// ---- events -----------------------------------------------------------------------------------------------

void PaneView::showEvent(QShowEvent *e) {
    // Changes that came while the view was hidden only set m_pending; the view catches up here.
    QAbstractScrollArea::showEvent(e);
    if (m_pending)
        sync();
}

void PaneView::resizeEvent(QResizeEvent *e) {
    // Only wrapped layouts depend on the width; a pieced row is never wrapped, so it keeps its
    // layout.
    QAbstractScrollArea::resizeEvent(e);
    // Wrapped lines are laid out anew at a new width.
    if (m_wrap && viewport()->width() != m_laidWidth)
        forgetLayouts();
    m_laidWidth = viewport()->width();
    // A pending sync fixes the ranges itself, so they are fixed here only when none waits.
    if (isVisible() && !m_pending) {
        ensureIndex();
        fixRanges(atEnd());
    }
}

void PaneView::changeEvent(QEvent *e) {
    QAbstractScrollArea::changeEvent(e);
    if (e->type() != QEvent::FontChange)
        return;
    // Every width, row count and piece edge changes with the font.
    forgetLayouts();
    if (isVisible() && !m_pending) {
        ensureIndex();
        fixRanges(atEnd());
    }
    viewport()->update();
}

// Changing the mode makes every cached layout and measure stale, since lines switch between
// wrapped and pieced.
void PaneView::setWordWrap(bool on) {
    if (on == m_wrap)
        return;
    m_wrap = on;
    forgetLayouts();
    if (isVisible() && !m_pending) {
        ensureIndex();
        fixRanges(atEnd());
    }
    viewport()->update();
}

// Everything is drawn from the bar values in paintEvent, so scrolling repaints the viewport rather
// than moving its pixels.
void PaneView::scrollContentsBy(int, int) {
    viewport()->update();
}

void PaneView::paintEvent(QPaintEvent *e) {
    // This paint time paces floods in takeChange.
    m_paintedAt = m_time.ms();
    ensureIndex();
    layoutVisible();
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));
    const Place top = placeOfRow(static_cast<std::size_t>(verticalScrollBar()->value()));
    const int rh = rowHeight();
    const qreal x = kMargin - horizontalScrollBar()->value();
    // y starts above the margin by the top line's rows already scrolled off, so a wrapped top line
    // is drawn from its first row.
    qreal y = kMargin - static_cast<qreal>(top.row) * rh;
    const int bottom = viewport()->height();
    // The caret shows only while the view has the focus and nothing is selected.
    const bool caret = hasFocus() && m_anchor == m_cursor;
    const int areaTop = e->rect().top(), areaEnd = std::min(bottom, e->rect().bottom() + 1);
    for (std::size_t line = top.line; line < m_starts.size() && y < areaEnd; ++line) {
        if (pieced(line)) {
            if (y + rh > areaTop)
                paintPieces(painter, line, x, y, selected, caret);
            y += rh;
            continue;
        }
        QTextLayout &layout = layoutOf(line);
        // Lines wholly above the repainted area are skipped but still advance y; the loop stops
        // once y passes the area's bottom.
        if (y + layout.lineCount() * rh <= areaTop) {
            y += layout.lineCount() * rh; // above the repainted area
            continue;
        }
        const std::size_t start = m_starts[line];
        const std::size_t end = lineEnd(line);
        QList<QTextLayout::FormatRange> ranges;
        // The selection is clipped to this line and given as a range relative to the line's start.
        const std::size_t from = std::max(selectionStart(), start);
        const std::size_t to = std::min(selectionEnd(), end);
        if (from < to)
            ranges.append({static_cast<int>(from - start), static_cast<int>(to - from), selected});
        layout.draw(&painter, QPointF(x, y), ranges);
        // A caret at the break character's position draws at this line's end; the next line starts
        // one later, so the caret is drawn only once.
        if (caret && m_cursor >= start && m_cursor <= end)
            layout.drawCursor(&painter, QPointF(x, y), static_cast<int>(m_cursor - start));
        y += layout.lineCount() * rh;
    }
}

void PaneView::paintPieces(QPainter &painter, std::size_t line, qreal x, qreal y,
                           const QTextCharFormat &selected, bool caret) {
    // Each piece in the window is drawn at its left edge. A caret on a piece boundary is assigned
    // by pieceOfPos, so only one piece draws it.
    const qreal left = horizontalScrollBar()->value();
    const std::size_t first = pieceAtX(line, left);
    const std::size_t last = pieceAtX(line, left + viewport()->width());
    for (std::size_t k = first; k <= last; ++k) {
        QTextLayout &layout = pieceLayout(line, k);
        const std::size_t start = pieceStart(line, k);
        const std::size_t end = pieceEnd(line, k);
        const QPointF at(x + pieceLeft(line, k), y);
        QList<QTextLayout::FormatRange> ranges;
        const std::size_t from = std::max(selectionStart(), start);
        const std::size_t to = std::min(selectionEnd(), end);
        if (from < to)
            ranges.append({static_cast<int>(from - start), static_cast<int>(to - from), selected});
        layout.draw(&painter, at, ranges);
        if (caret && m_cursor >= start && m_cursor <= end && pieceOfPos(line, m_cursor) == k)
            layout.drawCursor(&painter, at, static_cast<int>(m_cursor - start));
    }
}

// Converts a viewport point to a text position. The row comes from y, clamped to the rows that
// exist, so points above or below the text map to its first or last row. Pieced lines find the
// piece under x and the offset within it, and wrapped lines use the row inside the line.
std::size_t PaneView::positionAt(QPoint p) {
    ensureIndex();
    const int rh = rowHeight();
    const int offset = static_cast<int>(std::floor(static_cast<double>(p.y() - kMargin) / rh));
    const long long row = std::clamp<long long>(verticalScrollBar()->value() + static_cast<long long>(offset),
                                                0, static_cast<long long>(totalRows()) - 1);
    const Place place = placeOfRow(static_cast<std::size_t>(row));
    if (pieced(place.line)) {
        const qreal px = p.x() - kMargin + horizontalScrollBar()->value();
        const std::size_t k = pieceAtX(place.line, px);
        const qreal from = pieceLeft(place.line, k);
        QTextLayout &piece = pieceLayout(place.line, k);
        const int at = piece.lineCount() > 0 ? piece.lineAt(0).xToCursor(px - from) : 0;
        return pieceStart(place.line, k) + static_cast<std::size_t>(std::max(0, at));
    }
    QTextLayout &layout = layoutOf(place.line);
    // place.row can exceed this layout's rows when the count in m_extraRows is older than the
    // layout, so it is clamped.
    const QTextLine line = layout.lineAt(std::min(static_cast<int>(place.row), layout.lineCount() - 1));
    const int at = line.xToCursor(p.x() - kMargin + horizontalScrollBar()->value());
    return m_starts[place.line] + static_cast<std::size_t>(std::max(0, at));
}

// Gives the caret's 1-pixel-wide, row-high rectangle in viewport coordinates; it may lie outside
// the viewport when pos is scrolled away.
QRect PaneView::positionRect(std::size_t pos) {
    ensureIndex();
    pos = std::min(pos, m_indexedTo);
    const std::size_t line = lineOf(pos);
    const int rh = rowHeight();
    if (pieced(line)) {
        const std::size_t k = pieceOfPos(line, pos);
        QTextLayout &piece = pieceLayout(line, k);
        const qreal cx = piece.lineCount() > 0
                             ? piece.lineAt(0).cursorToX(static_cast<int>(pos - pieceStart(line, k)))
                             : 0;
        const long long r = static_cast<long long>(rowOfLine(line)) - verticalScrollBar()->value();
        const int x = static_cast<int>(pieceLeft(line, k) + cx) + kMargin - horizontalScrollBar()->value();
        return {x, kMargin + static_cast<int>(r) * rh, 1, rh};
    }
    QTextLayout &layout = layoutOf(line);
    const int at = static_cast<int>(pos - m_starts[line]);
    const QTextLine row = layout.lineForTextPosition(at);
    const long long r = static_cast<long long>(rowOfLine(line)) + (row.isValid() ? row.lineNumber() : 0) -
                        verticalScrollBar()->value();
    const int x =
        static_cast<int>(row.isValid() ? row.cursorToX(at) : 0) + kMargin - horizontalScrollBar()->value();
    return {x, kMargin + static_cast<int>(r) * rh, 1, rh};
}

// ---- selection --------------------------------------------------------------------------------------------

void PaneView::setSelection(std::size_t anchor, std::size_t cursor) {
    // Both ends are clamped to the text. The anchor is the fixed end and the cursor the moving
    // one.
    const std::size_t n = text().size();
    m_anchor = std::min(anchor, n);
    m_cursor = std::min(cursor, n);
    viewport()->update();
}

void PaneView::selectAll() {
    setSelection(0, text().size());
}

void PaneView::moveCursor(std::size_t pos, bool keepAnchor) {
    setSelection(keepAnchor ? m_anchor : pos, pos);
}

void PaneView::copy() const {
    // Each character that ends a line becomes '\n' and other controls are dropped, tabs excepted;
    // "a\r\nb" copies as "a\nb".
    const std::u16string_view t = text();
    const std::size_t from = std::min(selectionStart(), t.size());
    const std::size_t to = std::min(selectionEnd(), t.size());
    if (from == to)
        return;
    QString out;
    out.reserve(static_cast<qsizetype>(to - from));
    for (std::size_t i = from; i < to; ++i) {
        if (endsLine(i))
            out += QLatin1Char('\n');
        else if (!showsNothing(t[i]))
            out += QChar(t[i]);
    }
    QGuiApplication::clipboard()->setText(out);
}

// Scrolls as little as needed: a row above the view becomes the top row, and one below it becomes
// the bottom row. Horizontally, x is brought within the width between the margins. With no laid
// row, only the vertical bar moves.
void PaneView::ensureVisible(std::size_t pos) {
    ensureIndex();
    pos = std::min(pos, m_indexedTo);
    const std::size_t line = lineOf(pos);
    int r = static_cast<int>(rowOfLine(line));
    std::optional<int> x;
    if (pieced(line)) {
        const std::size_t k = pieceOfPos(line, pos);
        QTextLayout &piece = pieceLayout(line, k);
        if (piece.lineCount() > 0)
            x = static_cast<int>(pieceLeft(line, k) +
                                 piece.lineAt(0).cursorToX(static_cast<int>(pos - pieceStart(line, k))));
    } else {
        QTextLayout &layout = layoutOf(line);
        const QTextLine row = layout.lineForTextPosition(static_cast<int>(pos - m_starts[line]));
        if (row.isValid()) {
            r += row.lineNumber();
            x = static_cast<int>(row.cursorToX(static_cast<int>(pos - m_starts[line])));
        }
    }
    QScrollBar *v = verticalScrollBar();
    if (r < v->value())
        v->setValue(r);
    else if (r >= v->value() + visibleRows())
        v->setValue(r - visibleRows() + 1);
    if (!x)
        return;
    QScrollBar *h = horizontalScrollBar();
    const int width = viewport()->width() - 2 * kMargin;
    if (*x < h->value())
        h->setValue(*x);
    else if (*x > h->value() + width)
        h->setValue(*x - width);
}

void PaneView::mousePressEvent(QMouseEvent *e) {
    // Other buttons are ignored so that the parent can handle them. Shift keeps the anchor and
    // extends the selection.
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const std::size_t pos = positionAt(e->position().toPoint());
    moveCursor(pos, e->modifiers() & Qt::ShiftModifier);
    m_selecting = true;
    e->accept();
}

void PaneView::mouseMoveEvent(QMouseEvent *e) {
    if (!m_selecting || !(e->buttons() & Qt::LeftButton)) {
        e->ignore();
        return;
    }
    // Each move event beyond the view's top or bottom scrolls one row before the cursor follows
    // the point.
    const QPoint p = e->position().toPoint();
    // Dragged beyond the view: it scrolls a row at a time.
    QScrollBar *v = verticalScrollBar();
    if (p.y() < 0)
        v->setValue(v->value() - 1);
    else if (p.y() > viewport()->height())
        v->setValue(v->value() + 1);
    moveCursor(positionAt(p), true);
    e->accept();
}

void PaneView::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() == Qt::LeftButton)
        m_selecting = false;
    e->accept();
}

void PaneView::mouseDoubleClickEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const std::u16string_view t = text();
    const std::size_t pos = positionAt(e->position().toPoint());
    const std::size_t line = lineOf(pos);
    const std::size_t start = m_starts[line];
    const std::size_t end = lineEnd(line);
    std::size_t from = pos;
    std::size_t to = pos;
    // Selects the word around pos, including when pos sits just after a word. Otherwise it selects
    // the single character at pos, or an empty selection at the line's end; the selection never
    // crosses the line.
    if ((pos < end && isWordChar(t[pos])) || (pos > start && isWordChar(t[pos - 1]))) {
        while (from > start && isWordChar(t[from - 1]))
            --from;
        while (to < end && isWordChar(t[to]))
            ++to;
    } else if (pos < end) {
        to = pos + 1;
    }
    setSelection(from, to);
    m_selecting = false;
    e->accept();
}

void PaneView::keyPressEvent(QKeyEvent *e) {
    if (e->matches(QKeySequence::Copy)) {
        copy();
        e->accept();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        e->accept();
        return;
    }
    // Keys other than these go on to the parent, since the event is ignored.
    ensureIndex();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const std::size_t n = text().size();
    const std::size_t line = lineOf(m_cursor);
    std::size_t to = m_cursor;
    switch (e->key()) {
    case Qt::Key_Left:
        to = m_cursor > 0 ? m_cursor - 1 : 0;
        break;
    case Qt::Key_Right:
        to = std::min(m_cursor + 1, n);
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const bool up = e->key() == Qt::Key_Up;
        // On the first line Up moves nothing, and on the last line Down moves nothing.
        if (up ? line == 0 : line + 1 >= m_starts.size())
            break;
        const std::size_t next = up ? line - 1 : line + 1;
        // The cursor keeps its offset from the line's start, capped at the target line's end: two
        // characters in, moving onto a one-character line, it lands at that line's end.
        to = std::min(m_starts[next] + (m_cursor - m_starts[line]), lineEnd(next));
        break;
    }
    case Qt::Key_Home:
        to = ctrl ? 0 : m_starts[line];
        break;
    case Qt::Key_End:
        to = ctrl ? n : lineEnd(line);
        break;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Page keys scroll by a page without moving the cursor.
        verticalScrollBar()->triggerAction(e->key() == Qt::Key_PageUp ? QAbstractSlider::SliderPageStepSub
                                                                      : QAbstractSlider::SliderPageStepAdd);
        e->accept();
        return;
    default:
        e->ignore();
        return;
    }
    moveCursor(to, shift);
    ensureVisible(to);
    e->accept();
}

void PaneView::focusInEvent(QFocusEvent *e) {
    // The caret is drawn only with the focus, so a focus change repaints to show or hide it.
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void PaneView::focusOutEvent(QFocusEvent *e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

} // namespace qtui
