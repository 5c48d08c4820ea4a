/*
 * Runs the simulator's single-threaded event loop around one SwitchModel and one PtyPort. Runner
 * is the model's SwitchHost: the model calls back for transcript events, MAC log lines and port
 * drops, and the runner feeds it bytes from the master, operator signals and the current time.
 * Each pass of run() polls the signal pipe, the inotify watch and the master until the nearest
 * deadline, which is the model's next timer or one of the runner's own (close grace, delayed boot,
 * drop, return). It then handles what is ready, advances the model and writes its output. The loop
 * ends once m_exitReason is set, and that reason picks the exit code.
 */
#include "runner.h"

#include "pty_port.h"
#include "switch_model.h"
#include "transcript.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace skarvel::sim {

namespace {

// Self-pipe: the handler only writes the signal number here and the loop reads it after poll, so
// no model code runs inside a signal handler.
int signalPipe[2] = {-1, -1};

extern "C" void onTerminate(int signo) {
    // errno is saved and restored because write() may change it while the interrupted code sits
    // between a call and its errno check.
    const int saved = errno;
    const char byte = static_cast<char>(signo);
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool installSignalHandlers() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    // sa_flags stays zero, so no SA_RESTART: a signal makes poll fail with EINTR, and the loop
    // takes that as an ordinary wakeup.
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        if (::sigaction(signo, &action, nullptr) != 0)
            return false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the
    // process.
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

bool writeReadyFile(const std::string &path, const std::string &slave) {
    // Written under a temporary name and then renamed, so a reader polling for the ready file
    // never sees it empty or half written.
    const std::string temp = path + ".tmp";
    std::FILE *file = std::fopen(temp.c_str(), "we");
    if (!file)
        return false;
    const bool ok = std::fprintf(file, "%s\n", slave.c_str()) > 0;
    if (std::fclose(file) != 0 || !ok)
        return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// How long the port may stay closed before the simulator takes it as the
// terminal having gone (a terminal may close and reopen at once).
constexpr auto kCloseGrace = std::chrono::milliseconds(100);
// With --boot-on-open, the first boot starts this long after the first open,
// once the terminal has had time to set up the port.
constexpr auto kOpenSettle = std::chrono::milliseconds(100);
// Output kept while the terminal does not read; older output beyond it is lost,
// as on a console line with nobody listening.
constexpr std::size_t kMaxPendingOutput = 1 << 20;
// With --drop-after, how long after the event the port vanishes.
constexpr auto kDropDelay = std::chrono::milliseconds(200);

class Runner : public SwitchHost {
public:
    explicit Runner(const Options &options)
        : m_options(options), m_start(Clock::now()), m_model(options, *this) {}

    int run();

    void event(const std::string &text) override {
        m_transcript.event(usecNow(), text);
        // The port vanishes a little after the chosen event, once its output is on the line and read.
        if (!m_options.dropAfter.empty() && !m_dropDone &&
            (text == m_options.dropAfter || text.rfind(m_options.dropAfter + " ", 0) == 0)) {
            // The event must match the whole text or its first word. For example, --drop-after mac
            // matches "mac SN1 00:1a:..." but not "mac-failed ...". m_dropDone keeps later matches
            // from moving an armed drop.
            m_dropDone = true;
            m_dropAt = Clock::now() + kDropDelay;
        }
    }

    void dropPort(int backAfterMs) override { dropPortNow(backAfterMs); }

    void macWritten(const std::string &serial, const std::string &address) override {
        if (!m_macLog)
            return;
        // One line per stored address, flushed at once, so the log is complete even if the process
        // is killed right after.
        std::fprintf(m_macLog, "MAC %s %s\n", serial.c_str(), address.c_str());
        std::fflush(m_macLog);
    }

    ~Runner() override {
        if (m_macLog)
            std::fclose(m_macLog);
    }

private:
    std::int64_t usecNow() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - m_start).count();
    }
    int setup();
    void readPort(TimePoint now);
    void readWatch(TimePoint now);
    void flushOutput();
    void dropPortNow(int backAfterMs);
    int restorePort();

    const Options &m_options;
    const TimePoint m_start;
    SwitchModel m_model;
    PtyPort m_port;
    TranscriptWriter m_transcript;
    std::FILE *m_macLog = nullptr;

    // Output the master has not yet taken; flushOutput caps it at kMaxPendingOutput.
    std::string m_pending;
    // Start of the current slow-UART gap window, and the bytes kept in it so far.
    std::optional<TimePoint> m_lastAccepted;
    int m_keptInWindow = 0;
    // Opens minus closes seen by the watch, floored at zero. While it is above zero, a terminal is
    // taken to hold the port.
    int m_opens = 0;
    bool m_everOpened = false;
    // Armed when the last close is seen; a reopen within kCloseGrace clears it, otherwise the loop
    // exits with port-closed.
    std::optional<TimePoint> m_closeDeadline;
    std::optional<TimePoint> m_bootAt;
    bool m_dropDone = false;
    // m_dropAt is when a --drop-after drop fires; m_returnAt is when a dropped port comes back.
    std::optional<TimePoint> m_dropAt;
    std::optional<TimePoint> m_returnAt;
    bool m_booted = false;
    std::string m_exitReason;
};

int Runner::setup() {
    // Order matters. A failing transcript or MAC log returns before the port exists, so no link is
    // left behind. The ready file and stdout get the slave path only once the link is in place.
    if (!installSignalHandlers()) {
        std::fprintf(stderr, "skarvel-sim: cannot install signal handlers: %s\n", std::strerror(errno));
        return 1;
    }
    if (!m_transcript.open(m_options.transcript)) {
        std::fprintf(stderr, "skarvel-sim: cannot open transcript '%s': %s\n", m_options.transcript.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (!m_options.macLog.empty()) {
        m_macLog = std::fopen(m_options.macLog.c_str(), "ae");
        if (!m_macLog) {
            std::fprintf(stderr, "skarvel-sim: cannot open MAC log '%s': %s\n", m_options.macLog.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    std::string error;
    if (int code = m_port.open(m_options.dir, m_options.link, error); code != 0) {
        std::fprintf(stderr, "skarvel-sim: %s\n", error.c_str());
        return code;
    }
    if (!m_options.readyFile.empty() && !writeReadyFile(m_options.readyFile, m_port.slavePath())) {
        std::fprintf(stderr, "skarvel-sim: cannot write ready file '%s': %s\n", m_options.readyFile.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::printf("%s\n", m_port.slavePath().c_str());
    std::fflush(stdout);
    event("start " + m_port.slavePath() + " " + m_port.linkPath());
    return 0;
}

void Runner::readPort(TimePoint now) {
    char buf[4096];
    const ssize_t n = ::read(m_port.masterFd(), buf, sizeof buf);
    // EAGAIN means the non-blocking master had nothing after all; any other error ends the loop
    // with port-error.
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        m_exitReason = std::string("port-error ") + std::strerror(errno);
        return;
    }
    if (n == 0) {
        // A zero-byte read from the master is taken as a hang-up and ends the run.
        m_exitReason = "port-hangup";
        return;
    }
    const std::string_view received(buf, static_cast<std::size_t>(n));
    m_transcript.bytes('R', usecNow(), received);

    std::string_view kept = received;
    if (m_options.uartGapMs > 0) {
        // A console without flow control: its receive FIFO holds uartFifo bytes and is emptied once per gap.
        // Bytes that arrive while it is full are lost; bytes of one read arrived together.
        const auto gap = std::chrono::milliseconds(m_options.uartGapMs);
        // Example with --uart-gap-ms 10 and --uart-fifo 1: a window holds one kept byte. A read of
        // "m aa" 3 ms later finds room 0, so all four bytes go to the transcript as 'D'. A read 12
        // ms after the window opened starts a new window and keeps its first byte.
        if (!m_lastAccepted || now - *m_lastAccepted >= gap) {
            m_lastAccepted = now;
            m_keptInWindow = 0;
        }
        const std::size_t room = static_cast<std::size_t>(std::max(0, m_options.uartFifo - m_keptInWindow));
        kept = received.substr(0, std::min(room, received.size()));
        m_keptInWindow += static_cast<int>(kept.size());
        m_transcript.bytes('D', usecNow(), received.substr(kept.size()));
    }
    // Bytes that arrive before the first boot are still recorded as 'R' above.
    if (m_booted)
        m_model.receive(kept, now); // a switch not yet powered on hears nothing
}

void Runner::readWatch(TimePoint now) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_port.watchFd(), buf, sizeof buf);
        if (n <= 0)
            break;
        // Walks the variable-length records: each is an inotify_event header followed by ev.len
        // name bytes. The header is copied out with memcpy rather than read in place.
        for (ssize_t at = 0; at < n;) {
            inotify_event ev{};
            std::memcpy(&ev, buf + at, sizeof ev);
            at += static_cast<ssize_t>(sizeof ev + ev.len);
            if (ev.mask & IN_OPEN) {
                ++m_opens;
                m_everOpened = true;
                // Only the first open of a switch not yet booted schedules the boot; later opens
                // leave m_bootAt alone.
                if (!m_booted && !m_bootAt)
                    m_bootAt = now + kOpenSettle;
                event("port-open");
            }
            if (ev.mask & IN_CLOSE) {
                m_opens = std::max(0, m_opens - 1);
                event("port-close");
            }
        }
    }
    // Any attached terminal cancels the grace. --keep-running never arms it, and neither does a
    // port that was never opened since start or since its last drop.
    if (m_opens > 0) {
        m_closeDeadline.reset();
    } else if (m_everOpened && !m_options.keepRunning && !m_closeDeadline) {
        m_closeDeadline = now + kCloseGrace;
    }
}

void Runner::dropPortNow(int backAfterMs) {
    if (!m_port.isOpen())
        return;
    m_port.close();
    m_opens = 0;
    m_everOpened = false; // the terminal's close of the vanished port is not the terminal going away
    m_closeDeadline.reset();
    // Output queued for the vanished port is discarded; the recreated port starts empty.
    m_pending.clear();
    event("port-gone");
    // With backAfterMs 0 the port stays gone for the rest of the run.
    if (backAfterMs > 0)
        m_returnAt = Clock::now() + std::chrono::milliseconds(backAfterMs);
}

int Runner::restorePort() {
    std::string error;
    if (int code = m_port.open(m_options.dir, m_options.link, error); code != 0) {
        std::fprintf(stderr, "skarvel-sim: %s\n", error.c_str());
        // A failed restore sets the exit reason, and run() breaks on the nonzero code.
        m_exitReason = "port-error " + error;
        return code;
    }
    event("port-back " + m_port.slavePath());
    return 0;
}

void Runner::flushOutput() {
    // The model's output is taken even while the port is gone, so it is discarded rather than
    // saved for a later port. The model's tail for --noise still records it.
    std::string out = m_model.takeOutput();
    if (!m_port.isOpen())
        return; // a switch whose console cable is pulled prints to nobody
    m_pending += out;
    // Only the newest kMaxPendingOutput bytes are kept. For example, 1.5 MiB pending loses its
    // oldest 0.5 MiB.
    if (m_pending.size() > kMaxPendingOutput)
        m_pending.erase(0, m_pending.size() - kMaxPendingOutput);
    while (!m_pending.empty()) {
        // Partial writes loop until EAGAIN. What the master took is recorded as 'S' and erased;
        // the rest waits for POLLOUT on a later pass.
        const ssize_t n = ::write(m_port.masterFd(), m_pending.data(), m_pending.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                m_pending.clear(); // nothing can take it
            return;
        }
        m_transcript.bytes('S', usecNow(),
                           std::string_view(m_pending).substr(0, static_cast<std::size_t>(n)));
        m_pending.erase(0, static_cast<std::size_t>(n));
    }
}

int Runner::run() {
    if (int code = setup(); code != 0)
        return code;

    // Without --boot-on-open the switch powers on at once, and its first output is written before
    // the loop starts.
    if (!m_options.bootOnOpen) {
        m_booted = true;
        m_model.start(Clock::now());
        flushOutput();
    }

    while (m_exitReason.empty()) {
        TimePoint now = Clock::now();
        std::optional<TimePoint> wake = m_model.nextDeadline();
        // The wake time is the earliest of the model's next timer and the runner's own deadlines.
        // With none set, timeoutMs stays -1 and poll waits for input alone.
        for (const auto &deadline : {m_closeDeadline, m_bootAt, m_dropAt, m_returnAt}) {
            if (deadline && (!wake || *deadline < *wake))
                wake = deadline;
        }
        int timeoutMs = -1;
        if (wake) {
            // Rounds up, so poll never wakes a little early and spins. For example, 2.3 ms left
            // waits 3 ms, and a deadline already past gives 0.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
            timeoutMs = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
        }

        // While the port is gone its descriptors are -1, which poll skips.
        pollfd fds[3] = {
            {signalPipe[0], POLLIN, 0},
            {m_port.watchFd(), POLLIN, 0},
            {m_port.masterFd(), static_cast<short>(POLLIN | (m_pending.empty() ? 0 : POLLOUT)), 0},
        };
        // EINTR from a signal just starts another pass; the signal number is already in the pipe.
        if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
            m_exitReason = std::string("poll-error ") + std::strerror(errno);
            break;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            char signo = 0;
            // One signal byte per pass; any further queued bytes keep the pipe readable, so the
            // next poll returns at once.
            [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &signo, 1);
            // The operator's hands: SIGUSR1 power-cycles the switch on the bench, SIGUSR2 swaps it.
            if (signo == SIGUSR1 || signo == SIGUSR2) {
                // Operator signals that arrive before the first boot are read and ignored.
                if (m_booted)
                    signo == SIGUSR1 ? m_model.operatorPowerCycle(now) : m_model.operatorSwap(now);
            } else {
                m_exitReason = "signal " + std::to_string(static_cast<int>(signo));
                break;
            }
        }
        if (fds[1].revents & POLLIN)
            readWatch(now);
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            readPort(now);
        // The delayed boot, the drop and the return are handled before the model advances. Their
        // output is then flushed in this same pass.
        if (m_bootAt && Clock::now() >= *m_bootAt) {
            m_bootAt.reset();
            m_booted = true;
            m_model.start(Clock::now());
        }
        if (m_dropAt && Clock::now() >= *m_dropAt) {
            m_dropAt.reset();
            // The time away is drawn by the model from --drop-ms, so it comes from the same seeded
            // random stream as every other draw.
            dropPortNow(m_model.drawMs(m_options.dropMs));
        }
        if (m_returnAt && Clock::now() >= *m_returnAt) {
            m_returnAt.reset();
            if (restorePort() != 0)
                break;
        }
        m_model.advance(Clock::now());
        flushOutput();
        // Checked last, after this pass's output was written and after readWatch had its chance to
        // clear the deadline on a reopen.
        if (m_closeDeadline && Clock::now() >= *m_closeDeadline)
            m_exitReason = "port-closed";
    }

    event("exit " + m_exitReason);
    m_port.removeLink();
    // Signals and port-closed give exit code 0; hang-ups, port and poll errors give 1.
    return m_exitReason.rfind("signal", 0) == 0 || m_exitReason == "port-closed" ? 0 : 1;
}

} // namespace

int runSimulator(const Options &options) {
    Runner runner(options);
    return runner.run();
}

} // namespace skarvel::sim
