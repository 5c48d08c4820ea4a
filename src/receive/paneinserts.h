// The pane inserts of one received batch: each is a SelStart/SelText pair, gathered into runs of consecutive
// positions and applied to the pane at the end, with exactly the text and caret the single inserts give.
#pragma once

#include "ports/Pane.h"

#include <string>
#include <string_view>
#include <vector>

namespace receive {

class PaneInserts {
public:
    explicit PaneInserts(ports::Pane &pane) : m_pane(pane), m_length(pane.text().size()) {}
    PaneInserts(const PaneInserts &) = delete;
    PaneInserts &operator=(const PaneInserts &) = delete;

    // SelStart := selStart, then SelText := head & text, as the pane would take it.
    void insert(double selStart, std::u16string_view head, std::u16string_view text);
    // Applies what was gathered: one insert for a single run, one replacement of the changed tail for more.
    void apply();

    // Length the pane's text has with every gathered insert applied.
    std::size_t length() const { return m_length; }
    // Runs gathered so far (for the benchmarks and tests).
    std::size_t runs() const { return m_runs.size(); }

private:
    struct Run {
        std::size_t at;
        std::u16string text;
    };
    void applyRunByRun();

    ports::Pane &m_pane;
    std::size_t m_length;
    std::vector<Run> m_runs;
    std::size_t m_caret = 0;
    bool m_caretMoved = false;
};

} // namespace receive
