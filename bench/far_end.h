// For the benchmarks that drive the whole window: the far end of a pseudo-terminal, where a thread notes when
// each piece the program writes arrives, and message boxes answered at once.
#pragma once

#include "ports/Dialogs.h"
#include "qt/QtServices.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace benchfar {

class FarEnd {
public:
    FarEnd() {
        char name[256] = {};
        if (::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0) {
            m_name = name;
            termios t{};
            ::tcgetattr(m_slave, &t);
            ::cfmakeraw(&t);
            ::tcsetattr(m_slave, TCSANOW, &t);
        }
        m_reader = std::thread([this] { readLoop(); });
    }
    ~FarEnd() {
        m_stop = true;
        m_reader.join();
        ::close(m_master);
        ::close(m_slave);
    }
    const std::string &name() const { return m_name; }
    void send(const std::string &bytes) const {
        if (::write(m_master, bytes.data(), bytes.size()) < 0)
            std::perror("write");
    }
    int master() const { return m_master; }
    // Processor time the reading thread has used so far: it is the far end, not the program.
    double readerCpuSeconds() const { return m_readerCpu.load(); }
    // Arrival times of the pieces, and the bytes of each.
    std::vector<std::pair<double, std::string>> pieces() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pieces;
    }
    // Arrival time of the first piece that came at or after t, or 0.
    double firstAfter(double t) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (double a : m_arrivals)
            if (a >= t)
                return a;
        return 0;
    }

private:
    void readLoop() {
        qtui::SteadyClock clock;
        char buf[4096];
        while (!m_stop) {
            timespec cpu{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            m_readerCpu = static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) * 1e-9;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const double at = clock.now();
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_arrivals.push_back(at);
                m_pieces.emplace_back(at, std::string(buf, static_cast<std::size_t>(n)));
            }
        }
    }
    int m_master = -1, m_slave = -1;
    std::string m_name;
    std::atomic<bool> m_stop{false};
    std::atomic<double> m_readerCpu{0};
    std::mutex m_mutex;
    std::vector<double> m_arrivals;
    std::vector<std::pair<double, std::string>> m_pieces;
    std::thread m_reader;
};

// Message boxes: answered at once, and counted (a port the adapter lost asks the operator).
struct CountingDialogs : ports::Dialogs {
    int shown = 0;
    ports::Answer msgBox(const std::u16string &, ports::Buttons b, const std::u16string &,
                         ports::Default) override {
        ++shown;
        return b == ports::Buttons::YesNo ? ports::Answer::No : ports::Answer::Ok;
    }
    std::u16string openFile(const std::u16string &) override { return {}; }
};

} // namespace benchfar
