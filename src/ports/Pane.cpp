/*
 * Keeps the pane's characters, caret and selection length in step; each change of the text reaches
 * textChanged as where it happened, how many characters went and what came in.
 */
#include "ports/Pane.h"

#include <cmath>

namespace ports {

void PaneModel::makeRoom(std::size_t size) {
    // Only below kRoom: a text that needs more grows as the string itself grows it.
    if (size > m_text.capacity() && size < kRoom)
        m_text.reserve(kRoom);
}

void PaneModel::setText(std::u16string_view text) {
    const std::size_t old = m_text.size();
    makeRoom(text.size());
    m_text.assign(text);
    m_caret = 0;
    m_selLength = 0;
    textChanged(0, old, m_text);
}

void PaneModel::setSelStart(double pos) {
    // Rounded to the nearest whole offset, then clamped: -3 gives 0, and 99 on a 10-character text
    // gives 10.
    const double r = std::nearbyint(pos);
    m_caret = r <= 0                                    ? 0
              : r >= static_cast<double>(m_text.size()) ? m_text.size()
                                                        : static_cast<std::size_t>(r);
    m_selLength = 0;
}

void PaneModel::insertAtCaret(std::u16string_view text) {
    const std::size_t at = m_caret;
    const std::size_t removed = m_selLength;
    makeRoom(m_text.size() - removed + text.size());
    m_text.replace(at, removed, text);
    m_caret = at + text.size();
    m_selLength = 0;
    textChanged(at, removed, text);
}

void PaneModel::select(std::size_t start, std::size_t length) {
    m_caret = start > m_text.size() ? m_text.size() : start;
    // The length is cut to what lies after the caret: start 8 and length 5 on 10 characters
    // selects 2.
    m_selLength = length > m_text.size() - m_caret ? m_text.size() - m_caret : length;
}

} // namespace ports
