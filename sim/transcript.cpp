/*
 * Records port traffic and simulator events as text lines. `open` sets the file once; an empty
 * path leaves none, and then both writers do nothing. Each line is flushed as soon as it is
 * written.
 */
#include "transcript.h"

namespace skarvel::sim {

TranscriptWriter::~TranscriptWriter() {
    if (m_file)
        std::fclose(m_file);
}

bool TranscriptWriter::open(const std::string &path) {
    if (path.empty())
        return true;
    m_file = std::fopen(path.c_str(), "we");
    return m_file != nullptr;
}

void TranscriptWriter::bytes(char kind, std::int64_t usec, std::string_view data) {
    if (!m_file || data.empty())
        return;
    static const char digits[] = "0123456789abcdef";
    std::string line = std::string(1, kind) + " " + std::to_string(usec) + " ";
    line.reserve(line.size() + 2 * data.size() + 1);
    for (char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        // The high nibble goes first, so byte 0x3A sent with kind 'R' at 5 µs yields "R 5 3a".
        line += digits[byte >> 4];
        line += digits[byte & 0x0f];
    }
    line += '\n';
    std::fputs(line.c_str(), m_file);
    std::fflush(m_file);
}

void TranscriptWriter::event(std::int64_t usec, const std::string &text) {
    if (!m_file)
        return;
    std::fprintf(m_file, "E %lld %s\n", static_cast<long long>(usec), text.c_str());
    std::fflush(m_file);
}

} // namespace skarvel::sim
