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

int signalPipe[2] = {-1, -1};

extern "C" void onTerminate(int signo) {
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
    for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        if (::sigaction(signo, &action, nullptr) != 0)
            return false;
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    return ::sigaction(SIGPIPE, &ignore, nullptr) == 0;
}

bool writeReadyFile(const std::string &path, const std::string &slave) {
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
        : options_(options), start_(Clock::now()), model_(options, *this) {}

    int run();

    void event(const std::string &text) override {
        transcript_.event(usecNow(), text);
        // The port vanishes a little after the chosen event, once its output is on the line and read.
        if (!options_.dropAfter.empty() && !dropDone_ &&
            (text == options_.dropAfter || text.rfind(options_.dropAfter + " ", 0) == 0)) {
            dropDone_ = true;
            dropAt_ = Clock::now() + kDropDelay;
        }
    }

    void dropPort(int backAfterMs) override { dropPortNow(backAfterMs); }

    void macWritten(const std::string &serial, const std::string &address) override {
        if (!macLog_)
            return;
        std::fprintf(macLog_, "MAC %s %s\n", serial.c_str(), address.c_str());
        std::fflush(macLog_);
    }

    ~Runner() override {
        if (macLog_)
            std::fclose(macLog_);
    }

private:
    std::int64_t usecNow() const {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    }
    int setup();
    void readPort(TimePoint now);
    void readWatch(TimePoint now);
    void flushOutput();
    void dropPortNow(int backAfterMs);
    int restorePort();

    const Options &options_;
    const TimePoint start_;
    SwitchModel model_;
    PtyPort port_;
    TranscriptWriter transcript_;
    std::FILE *macLog_ = nullptr;

    std::string pending_;
    std::optional<TimePoint> lastAccepted_;
    int keptInWindow_ = 0;
    int opens_ = 0;
    bool everOpened_ = false;
    std::optional<TimePoint> closeDeadline_;
    std::optional<TimePoint> bootAt_;
    bool dropDone_ = false;
    std::optional<TimePoint> dropAt_;
    std::optional<TimePoint> returnAt_;
    bool booted_ = false;
    std::string exitReason_;
};

int Runner::setup() {
    if (!installSignalHandlers()) {
        std::fprintf(stderr, "skarvel-sim: cannot install signal handlers: %s\n", std::strerror(errno));
        return 1;
    }
    if (!transcript_.open(options_.transcript)) {
        std::fprintf(stderr, "skarvel-sim: cannot open transcript '%s': %s\n", options_.transcript.c_str(),
                     std::strerror(errno));
        return 2;
    }
    if (!options_.macLog.empty()) {
        macLog_ = std::fopen(options_.macLog.c_str(), "ae");
        if (!macLog_) {
            std::fprintf(stderr, "skarvel-sim: cannot open MAC log '%s': %s\n", options_.macLog.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }
    std::string error;
    if (int code = port_.open(options_.dir, options_.link, error); code != 0) {
        std::fprintf(stderr, "skarvel-sim: %s\n", error.c_str());
        return code;
    }
    if (!options_.readyFile.empty() && !writeReadyFile(options_.readyFile, port_.slavePath())) {
        std::fprintf(stderr, "skarvel-sim: cannot write ready file '%s': %s\n", options_.readyFile.c_str(),
                     std::strerror(errno));
        return 2;
    }
    std::printf("%s\n", port_.slavePath().c_str());
    std::fflush(stdout);
    event("start " + port_.slavePath() + " " + port_.linkPath());
    return 0;
}

void Runner::readPort(TimePoint now) {
    char buf[4096];
    const ssize_t n = ::read(port_.masterFd(), buf, sizeof buf);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR)
            return;
        exitReason_ = std::string("port-error ") + std::strerror(errno);
        return;
    }
    if (n == 0) {
        exitReason_ = "port-hangup";
        return;
    }
    const std::string_view received(buf, static_cast<std::size_t>(n));
    transcript_.bytes('R', usecNow(), received);

    std::string_view kept = received;
    if (options_.uartGapMs > 0) {
        // A console without flow control: its receive FIFO holds uartFifo bytes and is emptied once per gap.
        // Bytes that arrive while it is full are lost; bytes of one read arrived together.
        const auto gap = std::chrono::milliseconds(options_.uartGapMs);
        if (!lastAccepted_ || now - *lastAccepted_ >= gap) {
            lastAccepted_ = now;
            keptInWindow_ = 0;
        }
        const std::size_t room = static_cast<std::size_t>(std::max(0, options_.uartFifo - keptInWindow_));
        kept = received.substr(0, std::min(room, received.size()));
        keptInWindow_ += static_cast<int>(kept.size());
        transcript_.bytes('D', usecNow(), received.substr(kept.size()));
    }
    if (booted_)
        model_.receive(kept, now); // a switch not yet powered on hears nothing
}

void Runner::readWatch(TimePoint now) {
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(port_.watchFd(), buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            inotify_event ev{};
            std::memcpy(&ev, buf + at, sizeof ev);
            at += static_cast<ssize_t>(sizeof ev + ev.len);
            if (ev.mask & IN_OPEN) {
                ++opens_;
                everOpened_ = true;
                if (!booted_ && !bootAt_)
                    bootAt_ = now + kOpenSettle;
                event("port-open");
            }
            if (ev.mask & IN_CLOSE) {
                opens_ = std::max(0, opens_ - 1);
                event("port-close");
            }
        }
    }
    if (opens_ > 0) {
        closeDeadline_.reset();
    } else if (everOpened_ && !options_.keepRunning && !closeDeadline_) {
        closeDeadline_ = now + kCloseGrace;
    }
}

void Runner::dropPortNow(int backAfterMs) {
    if (!port_.isOpen())
        return;
    port_.close();
    opens_ = 0;
    everOpened_ = false; // the terminal's close of the vanished port is not the terminal going away
    closeDeadline_.reset();
    pending_.clear();
    event("port-gone");
    if (backAfterMs > 0)
        returnAt_ = Clock::now() + std::chrono::milliseconds(backAfterMs);
}

int Runner::restorePort() {
    std::string error;
    if (int code = port_.open(options_.dir, options_.link, error); code != 0) {
        std::fprintf(stderr, "skarvel-sim: %s\n", error.c_str());
        exitReason_ = "port-error " + error;
        return code;
    }
    event("port-back " + port_.slavePath());
    return 0;
}

void Runner::flushOutput() {
    std::string out = model_.takeOutput();
    if (!port_.isOpen())
        return; // a switch whose console cable is pulled prints to nobody
    pending_ += out;
    if (pending_.size() > kMaxPendingOutput)
        pending_.erase(0, pending_.size() - kMaxPendingOutput);
    while (!pending_.empty()) {
        const ssize_t n = ::write(port_.masterFd(), pending_.data(), pending_.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                pending_.clear(); // nothing can take it
            return;
        }
        transcript_.bytes('S', usecNow(), std::string_view(pending_).substr(0, static_cast<std::size_t>(n)));
        pending_.erase(0, static_cast<std::size_t>(n));
    }
}

int Runner::run() {
    if (int code = setup(); code != 0)
        return code;

    if (!options_.bootOnOpen) {
        booted_ = true;
        model_.start(Clock::now());
        flushOutput();
    }

    while (exitReason_.empty()) {
        TimePoint now = Clock::now();
        std::optional<TimePoint> wake = model_.nextDeadline();
        for (const auto &deadline : {closeDeadline_, bootAt_, dropAt_, returnAt_}) {
            if (deadline && (!wake || *deadline < *wake))
                wake = deadline;
        }
        int timeoutMs = -1;
        if (wake) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*wake - now);
            timeoutMs = static_cast<int>(std::max<std::int64_t>(0, wait.count()));
        }

        // While the port is gone its descriptors are -1, which poll skips.
        pollfd fds[3] = {
            {signalPipe[0], POLLIN, 0},
            {port_.watchFd(), POLLIN, 0},
            {port_.masterFd(), static_cast<short>(POLLIN | (pending_.empty() ? 0 : POLLOUT)), 0},
        };
        if (::poll(fds, 3, timeoutMs) < 0 && errno != EINTR) {
            exitReason_ = std::string("poll-error ") + std::strerror(errno);
            break;
        }
        now = Clock::now();
        if (fds[0].revents & POLLIN) {
            char signo = 0;
            [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &signo, 1);
            // The operator's hands: SIGUSR1 power-cycles the switch on the bench, SIGUSR2 swaps it.
            if (signo == SIGUSR1 || signo == SIGUSR2) {
                if (booted_)
                    signo == SIGUSR1 ? model_.operatorPowerCycle(now) : model_.operatorSwap(now);
            } else {
                exitReason_ = "signal " + std::to_string(static_cast<int>(signo));
                break;
            }
        }
        if (fds[1].revents & POLLIN)
            readWatch(now);
        if (fds[2].revents & (POLLIN | POLLHUP | POLLERR))
            readPort(now);
        if (bootAt_ && Clock::now() >= *bootAt_) {
            bootAt_.reset();
            booted_ = true;
            model_.start(Clock::now());
        }
        if (dropAt_ && Clock::now() >= *dropAt_) {
            dropAt_.reset();
            dropPortNow(model_.drawMs(options_.dropMs));
        }
        if (returnAt_ && Clock::now() >= *returnAt_) {
            returnAt_.reset();
            if (restorePort() != 0)
                break;
        }
        model_.advance(Clock::now());
        flushOutput();
        if (closeDeadline_ && Clock::now() >= *closeDeadline_)
            exitReason_ = "port-closed";
    }

    event("exit " + exitReason_);
    port_.removeLink();
    return exitReason_.rfind("signal", 0) == 0 || exitReason_ == "port-closed" ? 0 : 1;
}

} // namespace

int runSimulator(const Options &options) {
    Runner runner(options);
    return runner.run();
}

} // namespace skarvel::sim
