// Support for the simulator's own tests: a terminal on the simulator's link,
// a scratch program folder, and the sample scripts sent the way the terminal
// sends them.
#pragma once

#include "sim_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <poll.h>
#include <sstream>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace skarvel::simtest {

using namespace std::chrono_literals;

inline constexpr auto kWait = std::chrono::milliseconds(8000);

// A scratch program folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "skarvel-sim-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            m_path = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

// The far end as a serial terminal sees it: the link opened in raw mode.
class Terminal {
public:
    explicit Terminal(const std::string &path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) {
            m_error = "open " + path + ": " + std::strerror(errno);
            return;
        }
        termios tio{};
        if (::tcgetattr(m_fd, &tio) == 0) {
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio); // TCSANOW keeps what the switch already printed
        }
    }
    ~Terminal() { close(); }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    const std::string &error() const { return m_error; }
    // Waits until the pseudo-terminal's device node is gone (every opener closed it).
    static bool waitClosedDevice(const std::string &device, std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::filesystem::exists(device)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            ::poll(nullptr, 0, 10);
        }
        return true;
    }

    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(m_fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Everything received so far.
    const std::string &received() const { return m_received; }
    std::size_t mark() const { return m_received.size(); }
    std::string since(std::size_t from) const { return m_received.substr(std::min(from, m_received.size())); }

    // Reads until the predicate holds on everything received; false at the deadline.
    bool waitUntil(const std::function<bool(const std::string &)> &predicate,
                   std::chrono::milliseconds timeout = kWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!predicate(m_received)) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_fd < 0)
                return false;
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char buf[4096];
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n > 0)
                m_received.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Reads until `text` appears at or after position `from`.
    bool waitFor(std::string_view text, std::size_t from = 0, std::chrono::milliseconds timeout = kWait) {
        return waitUntil(
            [&](const std::string &all) {
                return all.find(text, std::min(from, all.size())) != std::string::npos;
            },
            timeout);
    }

    std::string tail(std::size_t count = 600) const {
        return m_received.size() <= count ? m_received : "..." + m_received.substr(m_received.size() - count);
    }

private:
    int m_fd = -1;
    std::string m_error;
    std::string m_received;
};

inline std::string readDataFile(const std::string &name) {
    std::ifstream in(std::string(SKARVEL_SIM_DATA_DIR) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The terminal sends a script as: first line, then LF + second line, then
// LF + third line, ... The file's lines are taken as split at CR LF, or at LF
// alone (each line then keeping its CR).
inline std::vector<std::string> scriptChunks(const std::string &file, bool splitAtLfOnly) {
    const std::string separator = splitAtLfOnly ? "\n" : "\r\n";
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (;;) {
        const std::size_t end = file.find(separator, at);
        if (end == std::string::npos) {
            lines.push_back(file.substr(at));
            break;
        }
        lines.push_back(file.substr(at, end - at));
        at = end + separator.size();
    }
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < lines.size(); ++i)
        chunks.push_back(i == 0 ? lines[i] : "\n" + lines[i]);
    return chunks;
}

// Positions of `pieces` in `text`, each searched after the previous one; fails
// the test when one is missing.
inline void expectInOrder(const std::string &text, const std::vector<std::string> &pieces) {
    std::size_t at = 0;
    for (const auto &piece : pieces) {
        const std::size_t found = text.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing, in order: '" << piece << "' in:\n" << text;
        at = found + piece.size();
    }
}

inline std::size_t countOf(const std::string &text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos;
         at = text.find(piece, at + piece.size())) {
        ++count;
    }
    return count;
}

// A simulator started in a scratch folder, with a terminal on its link.
class SimFixture : public ::testing::Test {
protected:
    void startSim(std::vector<std::string> args, bool openTerminal = true) {
        ASSERT_FALSE(m_dir.path().empty()) << "cannot create a scratch folder";
        m_sim = std::make_unique<SimProcess>(m_dir.path(), std::move(args));
        ASSERT_TRUE(m_sim->start()) << "simulator did not start: " << m_sim->errorOutput();
        if (openTerminal)
            openTerm();
    }

    void openTerm() {
        m_term = std::make_unique<Terminal>(m_sim->linkPath());
        ASSERT_TRUE(m_term->isOpen()) << m_term->error();
    }

    void sendScript(const std::string &dataFile, bool splitAtLfOnly) {
        const std::string file = readDataFile(dataFile);
        ASSERT_FALSE(file.empty()) << "sample file " << dataFile << " is missing";
        for (const auto &chunk : scriptChunks(file, splitAtLfOnly))
            ASSERT_TRUE(m_term->send(chunk));
    }

    void TearDown() override {
        m_term.reset();
        if (m_sim)
            m_sim->stop();
    }

    TempDir m_dir;
    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<Terminal> m_term;
};

// Names parameterised cases after their `name` field.
struct CaseName {
    template <typename Param> std::string operator()(const ::testing::TestParamInfo<Param> &param) const {
        return param.param.name;
    }
};

inline constexpr const char *kBiosPrompt = "[Skarvel-BIOS: Boot]: ";

} // namespace skarvel::simtest
