#include "platform/SessionLogPart.h"

#include "ports/AppFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace platform {

namespace {

// Records are written in the order their lines end, so a record's time may be a little before one written
// earlier (a line waits half a second for its end): the search starts this much before the part.
constexpr std::int64_t kSlackMs = 60'000;

struct FileClose {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// The next whole line from the file's position (without its LF); false at the end.
bool readLine(std::FILE *f, std::string &line) {
    line.clear();
    int c;
    while ((c = getc_unlocked(f)) != EOF) {
        if (c == '\n')
            return true;
        line += static_cast<char>(c);
    }
    return !line.empty();
}

// The time of the first record that begins after `offset` (none: no record after it).
std::optional<std::int64_t> timeAfter(std::FILE *f, long offset) {
    if (std::fseek(f, offset, SEEK_SET) != 0)
        return std::nullopt;
    std::string line;
    if (offset > 0 && !readLine(f, line)) // the rest of the line the offset fell into
        return std::nullopt;
    while (readLine(f, line))
        if (const auto t = app::recordTime(line))
            return t;
    return std::nullopt;
}

// An offset at or before the first line whose record time is `from` or later.
long searchFrom(std::FILE *f, std::int64_t from) {
    if (std::fseek(f, 0, SEEK_END) != 0)
        return 0;
    long lo = 0, hi = std::ftell(f);
    while (hi - lo > 4096) {
        const long mid = lo + (hi - lo) / 2;
        const auto t = timeAfter(f, mid);
        if (t && *t < from)
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

} // namespace

std::string readSessionLogPart(const std::filesystem::path &folder, std::string_view stretch,
                               std::size_t limit) {
    app::PartCollector part(limit);
    for (const auto &piece : app::parseStretch(stretch)) {
        const int fd = ports::openRegularFile(folder / piece.file, O_RDONLY);
        const File f(fd < 0 ? nullptr : ::fdopen(fd, "rb"));
        if (fd >= 0 && !f)
            ::close(fd);
        if (!f)
            continue;
        const long start = searchFrom(f.get(), piece.fromMs - kSlackMs);
        if (std::fseek(f.get(), start, SEEK_SET) != 0)
            continue;
        std::string line;
        if (start > 0)
            readLine(f.get(), line);
        while (readLine(f.get(), line)) {
            const auto t = app::recordTime(line);
            if (t && piece.toMs && *t > *piece.toMs + kSlackMs)
                break;
            part.add(piece, line);
        }
    }
    return part.text();
}

} // namespace platform
