// The transcript: one text line per record, flushed at once.
//   R <usec> <hex>   bytes of one read() on the port (everything received)
//   D <usec> <hex>   the bytes of that read() that the slow UART dropped
//   S <usec> <hex>   bytes of one write() to the port (everything sent)
//   E <usec> <text>  an event of the simulator ("power-on 1 SIM0001", ...)
// <usec> is microseconds since the simulator started (monotonic clock),
// <hex> is two lower-case hex digits per byte, without separators.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace skarvel::sim {

class TranscriptWriter {
public:
    TranscriptWriter() = default;
    TranscriptWriter(const TranscriptWriter &) = delete;
    TranscriptWriter &operator=(const TranscriptWriter &) = delete;
    ~TranscriptWriter();

    bool open(const std::string &path); // an empty path records nothing
    void bytes(char kind, std::int64_t usec, std::string_view data);
    void event(std::int64_t usec, const std::string &text);

private:
    std::FILE *m_file = nullptr;
};

} // namespace skarvel::sim
