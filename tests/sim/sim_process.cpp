/*
 * Runs the simulator as a child process and reads back the transcript file it writes, turning each
 * line into a typed record. The constructor builds the argument list. start() spawns the child
 * with stdin and stdout on /dev/null and stderr in a file, then polls the transcript until a
 * "start " event appears. running(), exitCode(), waitExit() and stop() all go through reap(),
 * which keeps the exit code once waitpid reports the child, so the pid is not waited on again.
 * waitFor() and waitForSent() re-read and re-parse the whole file on each poll.
 */
#include "sim_process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace skarvel::simtest {

namespace {

// The one sleep between polls in start(), waitExit() and waitFor(); a 1 s waitFor() therefore
// reads the transcript file up to about 200 times.
constexpr auto kPollInterval = std::chrono::milliseconds(5);

// Gives -1 for any character that is not a hex digit, which decodeHex treats as a parse failure.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hex digits make one byte; an odd length or any non-hex character rejects the whole field,
// and parseTranscript then drops the line. For example "0d0A" gives the bytes 13 and 10, while
// "0d0" gives nullopt; empty input gives an empty string.
std::optional<std::string> decodeHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // high * 16 + low lies in 0..255, and the cast to char keeps the byte pattern.
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

// Records of other kinds between matching ones are skipped, so the result is one direction's byte
// stream in file order.
std::string concatenate(const Transcript &t, char kind) {
    std::string all;
    for (const auto &r : t.records) {
        if (r.kind == kind)
            all += r.data;
    }
    return all;
}

// A missing or unreadable file yields an empty string, which parses to an empty transcript.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Normal exit gives its status, and death by a signal gives 128 plus the signal: SIGTERM (15)
// gives 143 and SIGKILL (9) gives 137. Any other status gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

std::string Transcript::received() const {
    return concatenate(*this, 'R');
}
std::string Transcript::dropped() const {
    return concatenate(*this, 'D');
}
std::string Transcript::sent() const {
    return concatenate(*this, 'S');
}

// Bytes that came in one read share that record's usec value.
std::vector<TimedByte> Transcript::receivedBytes() const {
    std::vector<TimedByte> bytes;
    for (const auto &r : records) {
        if (r.kind != 'R')
            continue;
        for (char c : r.data)
            bytes.push_back({r.usec, c});
    }
    return bytes;
}

std::vector<std::string> Transcript::events() const {
    std::vector<std::string> texts;
    for (const auto &r : records) {
        if (r.kind == 'E')
            texts.push_back(r.data);
    }
    return texts;
}

// Matches by prefix, so "power-on" finds "power-on 3 C3"; an empty prefix matches any event.
bool Transcript::hasEvent(std::string_view prefix) const {
    for (const auto &r : records) {
        if (r.kind == 'E' && std::string_view(r.data).substr(0, prefix.size()) == prefix)
            return true;
    }
    return false;
}

// A complete line reads "K USEC DATA": the kind letter, a space, a decimal time, a space, then hex
// bytes for R, D and S or plain text for E. Malformed lines and unknown kinds are skipped rather
// than failing, because the file is read while the simulator may still be writing it.
Transcript parseTranscript(std::string_view text) {
    Transcript t;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            break; // a line still being written
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);

        // The shortest usable line is kind, space, one time digit and a space, so anything under 4
        // characters cannot hold a record.
        if (line.size() < 4 || line[1] != ' ')
            continue;
        const char kind = line[0];
        line.remove_prefix(2);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos)
            continue;
        TranscriptRecord record{kind, 0, {}};
        try {
            // stoll throws on a non-numeric time, which drops the line; it accepts a numeric
            // prefix, reading "12x" as 12.
            record.usec = std::stoll(std::string(line.substr(0, space)));
        } catch (const std::exception &) {
            continue;
        }
        const std::string_view rest = line.substr(space + 1);
        // Event text is kept as is, so it may contain spaces.
        if (kind == 'E') {
            record.data = std::string(rest);
        } else if (kind == 'R' || kind == 'D' || kind == 'S') {
            auto bytes = decodeHex(rest);
            if (!bytes)
                continue;
            record.data = std::move(*bytes);
        } else {
            continue;
        }
        t.records.push_back(std::move(record));
    }
    return t;
}

Transcript readTranscript(const std::string &path) {
    return parseTranscript(readFile(path));
}

// SKARVEL_SIM_PATH is a macro set at build time.
std::string SimProcess::executable() {
    return SKARVEL_SIM_PATH;
}

// With dir "/tmp/d" and link "COM1", the transcript goes to "/tmp/d/COM1.sim-transcript" and
// stderr to "/tmp/d/COM1.sim-stderr".
SimProcess::SimProcess(std::string dir, std::vector<std::string> args, std::string link)
    : m_dir(std::move(dir)), m_args(std::move(args)), m_linkPath(m_dir + "/" + link),
      m_transcriptPath(m_dir + "/" + link + ".sim-transcript"),
      m_stderrPath(m_dir + "/" + link + ".sim-stderr") {
    // The harness options come first, so the caller's args follow them in argv.
    m_args.insert(m_args.begin(), {"--dir", m_dir, "--link", link, "--transcript", m_transcriptPath});
}

// Only a started child whose exit has not been seen is stopped.
SimProcess::~SimProcess() {
    if (m_pid > 0 && !m_exitCode)
        stop();
}

// Refuses while m_pid holds a pid, even after that child exited, so one SimProcess runs the
// simulator at most once.
bool SimProcess::start(std::chrono::milliseconds timeout) {
    if (m_pid > 0)
        return false;
    std::vector<std::string> argvText{executable()};
    argvText.insert(argvText.end(), m_args.begin(), m_args.end());
    // argv points into argvText's strings, so argvText must outlive posix_spawn.
    std::vector<char *> argv;
    for (auto &a : argvText)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    ::unlink(m_transcriptPath.c_str()); // from an earlier run in the same folder
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_stderrPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // posix_spawn returns its error number rather than setting errno; on failure m_pid is reset so
    // that running() and the destructor see no child.
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        m_pid = -1;
        return false;
    }

    // The simulator records its start once the link is in place; a link left by
    // an earlier run does not count.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Success needs both the start event and a live child; a child that exits first ends the wait
    // early with false.
    for (;;) {
        if (transcript().hasEvent("start ") && running())
            return true;
        if (!running() || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Without block, WNOHANG only polls. Only a return equal to m_pid stores the exit code; 0 (still
// running) or an error leaves it empty.
void SimProcess::reap(bool block) {
    if (m_pid <= 0 || m_exitCode)
        return;
    int status = 0;
    pid_t done;
    do {
        done = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == m_pid)
        m_exitCode = decodeStatus(status);
}

bool SimProcess::running() {
    reap(false);
    return m_pid > 0 && !m_exitCode;
}

std::optional<int> SimProcess::exitCode() {
    reap(false);
    return m_exitCode;
}

// Polls running() instead of blocking in waitpid so that the timeout holds; gives nullopt if the
// child outlives the deadline.
std::optional<int> SimProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kPollInterval);
    return exitCode();
}

// Gives -1 if never started. A child already ended is not signalled again, and its stored code is
// returned. If SIGTERM ends the child in time the result is 143; otherwise the blocking reap after
// SIGKILL makes sure a code exists.
int SimProcess::stop(std::chrono::milliseconds timeout) {
    if (m_pid <= 0)
        return -1;
    if (running()) {
        ::kill(m_pid, SIGTERM);
        if (!waitExit(timeout)) {
            ::kill(m_pid, SIGKILL);
            reap(true);
        }
    }
    return m_exitCode.value_or(-1);
}

std::string SimProcess::errorOutput() const {
    return readFile(m_stderrPath);
}

Transcript SimProcess::transcript() const {
    return readTranscript(m_transcriptPath);
}

// running() is sampled before the file is read. If the child was already dead, the read holds its
// final records, so a predicate met by the last write is still seen before false is returned.
bool SimProcess::waitFor(const std::function<bool(const Transcript &)> &predicate,
                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const bool alive = running(); // read the transcript after: a last record is not missed
        if (predicate(transcript()))
            return true;
        if (!alive || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}

// Searches all sent records joined together, so text split over several writes still matches.
bool SimProcess::waitForSent(std::string_view text, std::chrono::milliseconds timeout) {
    return waitFor([text](const Transcript &t) { return t.sent().find(text) != std::string::npos; }, timeout);
}

} // namespace skarvel::simtest
