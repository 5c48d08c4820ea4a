// The session log's files: a writer thread of its own turns what the window appends into the files of logs/
// in the program's folder, so a slow or failing disk never holds up the receive event or the pacing.
#pragma once

#include "app/sessionlog.h"
#include "ports/SessionLog.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// The local wall clock in milliseconds since 1970-01-01 00:00, read as if it were UTC.
std::int64_t localMillisNow();

class SessionLogFiles : public ports::SessionLog {
public:
    // Files go to folder/logs. `localNow` tells the writer the time (for the midnight close and for lines
    // waiting for their end); the window's clock stamps the records themselves.
    explicit SessionLogFiles(std::filesystem::path folder,
                             std::function<std::int64_t()> localNow = localMillisNow);
    // Writes everything appended, flushes and closes.
    ~SessionLogFiles() override;
    SessionLogFiles(const SessionLogFiles &) = delete;
    SessionLogFiles &operator=(const SessionLogFiles &) = delete;

    void append(int port, ports::Direction d, std::int64_t localMs, std::u16string_view text) override;
    void appendBreak(int port, std::int64_t localMs, int ms) override;
    std::filesystem::path currentFile() const override;
    bool takeFailure() override;
    // Waits until everything appended so far, lines still waiting for their end included, is in the files.
    void sync();

    // Appended characters not yet taken by the writer beyond which more are dropped (a disk that stopped).
    static constexpr std::size_t kMaxQueued = 16u << 20;

private:
    struct Chunk {
        int port;
        ports::Direction d;
        std::int64_t ms;
        std::u16string text;
        bool isBreak = false; // a break sent on the line (no text)
    };
    void push(Chunk chunk);
    void run();
    void writePieces(std::vector<app::SessionLogBook::Piece> pieces);
    void failed();

    const std::filesystem::path m_dir;
    const std::function<std::int64_t()> m_localNow;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake, m_done;
    std::vector<Chunk> m_queue;
    std::size_t m_queued = 0;
    std::uint64_t m_appended = 0, m_written = 0;
    bool m_syncWanted = false;
    bool m_stop = false;
    std::filesystem::path m_current;
    std::atomic<bool> m_failure{false};
    // Writer thread only.
    app::SessionLogBook m_book;
    static constexpr std::size_t kWriteBuffer = 64 * 1024;
    std::unique_ptr<char[]> m_writeBuffer; // the open file's buffer (the C library sizes its own by the disk)
    std::FILE *m_file = nullptr;
    std::string m_fileName;
    bool m_failing = false; // the last write failed; a new failure is told after one that worked
    std::thread m_thread;
};

} // namespace platform
