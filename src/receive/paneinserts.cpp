#include "receive/paneinserts.h"

#include <algorithm>
#include <cmath>

namespace receive {

void PaneInserts::insert(double selStart, std::u16string_view head, std::u16string_view text) {
    // The pane's caret rule: rounded, and at the end of the text when the position lies beyond it.
    const double r = std::nearbyint(selStart);
    const std::size_t at = r <= 0                               ? 0
                           : r >= static_cast<double>(m_length) ? m_length
                                                                : static_cast<std::size_t>(r);
    const std::size_t added = head.size() + text.size();
    if (added > 0) {
        if (m_runs.empty() || m_runs.back().at + m_runs.back().text.size() != at)
            m_runs.push_back({at, {}});
        m_runs.back().text.append(head).append(text);
        m_length += added;
    }
    m_caret = at + added;
    m_caretMoved = true;
}

void PaneInserts::applyRunByRun() {
    for (const Run &run : m_runs) {
        m_pane.setSelStart(static_cast<double>(run.at));
        m_pane.insertAtCaret(run.text);
    }
}

void PaneInserts::apply() {
    if (m_runs.size() == 1) {
        m_pane.setSelStart(static_cast<double>(m_runs[0].at));
        m_pane.insertAtCaret(m_runs[0].text);
    } else if (m_runs.size() > 1) {
        auto *model = dynamic_cast<ports::PaneModel *>(&m_pane);
        if (!model) {
            applyRunByRun();
        } else {
            // Everything before the first insert position stays; the tail from there is rebuilt in a gap
            // buffer (text before the gap in `left`, text after it reversed in `rightRev`), so runs that
            // follow each other cost the distance between them, and the pane changes once.
            const std::u16string &orig = model->text();
            std::size_t from = m_runs[0].at;
            for (const Run &run : m_runs)
                from = std::min(from, run.at);
            std::u16string left;
            left.reserve(orig.size() - from + (m_length - orig.size()));
            std::u16string rightRev(orig.rbegin(), orig.rend() - static_cast<std::ptrdiff_t>(from));
            for (const Run &run : m_runs) {
                const std::size_t q = run.at - from;
                if (left.size() < q) {
                    const std::size_t k = q - left.size();
                    left.append(rightRev.rbegin(), rightRev.rbegin() + static_cast<std::ptrdiff_t>(k));
                    rightRev.resize(rightRev.size() - k);
                } else if (left.size() > q) {
                    const std::size_t k = left.size() - q;
                    rightRev.append(left.rbegin(), left.rbegin() + static_cast<std::ptrdiff_t>(k));
                    left.resize(q);
                }
                left += run.text;
            }
            left.append(rightRev.rbegin(), rightRev.rend());
            model->select(from, orig.size() - from);
            model->insertAtCaret(left);
        }
    }
    if (m_caretMoved && m_pane.selStart() != m_caret)
        m_pane.setSelStart(static_cast<double>(m_caret));
    m_runs.clear();
    m_caretMoved = false;
}

} // namespace receive
