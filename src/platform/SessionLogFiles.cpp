/*
 * Hands session-log records from the window's thread to a writer thread of its own. append and
 * appendBreak queue chunks under m_mutex. run waits, gathers a batch, feeds the batch to
 * SessionLogBook and writes the returned pieces to their day files. The counters m_appended and
 * m_written let sync wait for exactly what was queued before it was called. The destructor sets
 * m_stop and joins, so the last batch is finished and written first. Write failures raise the
 * atomic m_failure, which takeFailure reads and clears.
 */
#include "platform/SessionLogFiles.h"

#include <chrono>
#include <ctime>
#include <utility>

namespace platform {

// UTC epoch milliseconds plus the local offset: at UTC+8, tm_gmtoff of 28800 s adds 28,800,000 ms,
// so local midnight falls on a multiple of 86,400,000.
std::int64_t localMillisNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    ::localtime_r(&t, &local);
    return duration_cast<milliseconds>(now.time_since_epoch()).count() +
           static_cast<std::int64_t>(local.tm_gmtoff) * 1000;
}

SessionLogFiles::SessionLogFiles(std::filesystem::path folder, std::function<std::int64_t()> localNow)
    : m_dir(std::move(folder) / app::kSessionLogFolder), m_localNow(std::move(localNow)) {
    // The thread starts in the constructor body, when every member it uses is already built.
    m_thread = std::thread([this] { run(); });
}

SessionLogFiles::~SessionLogFiles() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so the writer's wait predicate cannot miss it.
        m_stop = true;
    }
    m_wake.notify_all();
    // Only returns after run has finished the book, written everything and closed the file.
    m_thread.join();
}

void SessionLogFiles::append(int port, ports::Direction d, std::int64_t localMs, std::u16string_view text) {
    // Empty text is not queued and counts as nothing appended.
    if (text.empty())
        return;
    push({port, d, localMs, std::u16string(text)});
}

// A break carries no text and counts as one character of the queue limit; its length argument is
// not used.
void SessionLogFiles::appendBreak(int port, std::int64_t localMs, int) {
    push({port, ports::Direction::Sent, localMs, {}, true});
}

void SessionLogFiles::push(Chunk chunk) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t size = chunk.isBreak ? 1 : chunk.text.size();
        // Over 16,777,216 queued characters the chunk is dropped and failure is flagged.
        // m_appended does not grow, so sync does not wait for the dropped chunk.
        if (m_queued + size > kMaxQueued) {
            m_failure = true;
            return;
        }
        wake = m_queue.empty();
        m_queue.push_back(std::move(chunk));
        m_queued += size;
        ++m_appended;
    }
    // The writer sleeps only while nothing is queued; more characters join the batch it is gathering.
    if (wake)
        m_wake.notify_one();
}

std::filesystem::path SessionLogFiles::currentFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

bool SessionLogFiles::takeFailure() {
    return m_failure.exchange(false);
}

void SessionLogFiles::sync() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Only what was appended before this call is waited for; later appends do not lengthen the
    // wait.
    const std::uint64_t target = m_appended;
    m_syncWanted = true;
    m_wake.notify_all();
    // m_syncWanted is cleared only after a pass that called finish, so lines still waiting for
    // their end are written too.
    m_done.wait(lock, [&] { return m_written >= target && !m_syncWanted; });
}

// m_failing limits the report to the first failure in a row; closing the file makes the next piece
// reopen it.
void SessionLogFiles::failed() {
    if (!m_failing)
        m_failure = true;
    m_failing = true;
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
    m_fileName.clear();
}

void SessionLogFiles::writePieces(std::vector<app::SessionLogBook::Piece> pieces) {
    for (auto &piece : pieces) {
        // The file is reopened for a new file name, or after a failure closed it.
        if (piece.file != m_fileName || !m_file) {
            if (m_file)
                std::fclose(m_file);
            m_file = nullptr;
            m_fileName.clear();
            // An empty name only closes the file.
            if (piece.file.empty())
                continue; // the day's file closed at midnight
            std::error_code ec;
            // Recreated whenever a file opens, in case the logs folder was removed. An error here
            // shows up as the fopen failing.
            std::filesystem::create_directories(m_dir, ec);
            m_file = std::fopen((m_dir / piece.file).c_str(), "ab");
            if (!m_file) {
                failed();
                continue;
            }
            // A batch goes to the file in one write, not in pieces of the default buffer's size.
            if (!m_writeBuffer)
                m_writeBuffer = std::make_unique<char[]>(kWriteBuffer);
            // setvbuf comes right after fopen, before any I/O, as it must. The one buffer serves
            // every file and lives as long as the object.
            std::setvbuf(m_file, m_writeBuffer.get(), _IOFBF, kWriteBuffer);
            m_fileName = piece.file;
            // currentFile reads m_current from another thread, so it is written under the mutex.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_current = m_dir / piece.file;
        }
        if (std::fwrite(piece.bytes.data(), 1, piece.bytes.size(), m_file) != piece.bytes.size()) {
            failed();
            continue;
        }
        m_failing = false;
    }
    // Flushed once per batch, so what arrived reaches the file by the end of the batch.
    if (m_file && std::fflush(m_file) != 0)
        failed();
}

void SessionLogFiles::run() {
    using namespace std::chrono;
    // How long the writer gathers appended characters into one batch: while the switch talks, the writer
    // wakes twice a second, and what arrived is in the file within a second.
    constexpr auto kBatch = milliseconds(500);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        const auto wanted = [&] { return m_stop || m_syncWanted || !m_queue.empty(); };
        // With a tick pending (a midnight close, a line's end), the wait ends 1 ms after it; a
        // time already past gives a 1 ms wait.
        if (const auto next = m_book.nextTick())
            m_wake.wait_for(lock, milliseconds(std::max<std::int64_t>(0, *next - m_localNow()) + 1), wanted);
        else
            m_wake.wait(lock, wanted);
        // Once something is queued, up to 500 ms more is gathered, unless a stop or sync cuts the
        // wait short.
        if (!m_queue.empty() && !m_stop && !m_syncWanted)
            m_wake.wait_for(lock, kBatch, [&] { return m_stop || m_syncWanted; });
        // The whole queue is taken, and the count is reset so that appends can go on filling a new
        // queue.
        std::vector<Chunk> chunks = std::exchange(m_queue, {});
        m_queued = 0;
        // Taken under the lock, so upTo counts exactly the chunks that were just taken.
        const std::uint64_t upTo = m_appended;
        const bool stop = m_stop, sync = m_syncWanted;
        // Unlocked while the book and the disk work, so append never waits for the disk.
        lock.unlock();

        for (const Chunk &c : chunks) {
            if (c.isBreak)
                m_book.addBreak(c.port, c.ms);
            else
                m_book.add(c.port, c.d, c.ms, c.text);
        }
        m_book.tick(m_localNow());
        // finish makes the book release lines still waiting for their end.
        if (stop || sync)
            m_book.finish();
        writePieces(m_book.take());

        lock.lock();
        // Raised only after the write, so sync returns once the data is in the files.
        m_written = upTo;
        if (sync)
            m_syncWanted = false;
        m_done.notify_all();
        if (stop)
            break;
    }
    // After the final pass, the open file is closed.
    lock.unlock();
    if (m_file)
        std::fclose(m_file);
    m_file = nullptr;
}

} // namespace platform
