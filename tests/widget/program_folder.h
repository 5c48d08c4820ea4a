// A temporary program folder with the sample files, whose port 1 links to a pseudo-terminal; the test holds
// the far end (master). Removed with the object.
#pragma once

#include "fakes/fakes.h"

#include <filesystem>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

class ProgramFolder {
public:
    explicit ProgramFolder(const std::string &name)
        : m_path(std::filesystem::temp_directory_path() /
                 ("skarvel-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(m_path);
        fakes::seedFolder(SKARVEL_SOURCE_DIR "/data", m_path);
        char device[256] = {};
        if (::openpty(&m_master, &m_slave, device, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        std::filesystem::remove(m_path / "COM1");
        std::filesystem::create_symlink(device, m_path / "COM1");
    }
    ~ProgramFolder() {
        ::close(m_master);
        ::close(m_slave);
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    ProgramFolder(const ProgramFolder &) = delete;
    ProgramFolder &operator=(const ProgramFolder &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    int master() const { return m_master; }

private:
    std::filesystem::path m_path;
    int m_master = -1;
    int m_slave = -1;
};
