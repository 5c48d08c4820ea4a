#include "ports/AppFolder.h"

#include "legacy/text.h"

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <unistd.h>

namespace ports {

namespace {

bool writeAllFd(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFile(const std::filesystem::path &p, std::u16string_view text, int flags, bool sync) {
    const int fd = ::open(p.c_str(), flags | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool ok = writeAllFd(fd, legacy::toUtf8(text));
    if (ok && sync)
        ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

} // namespace

std::filesystem::path AppFolder::path(std::u16string_view name) const {
    while (!name.empty() && (name.front() == u'/' || name.front() == u'\\'))
        name.remove_prefix(1);
    return m_root / std::filesystem::path(legacy::toUtf8(name));
}

std::u16string AppFolder::displayRoot() const {
    return legacy::fromUtf8(m_root.string());
}

std::optional<std::u16string> AppFolder::readFile(const std::filesystem::path &file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in)
        return std::nullopt;
    // Read at the known size in one piece.
    const std::streamoff size = in.tellg();
    if (size < 0)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), size) && !in.eof())
        return std::nullopt;
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return legacy::fromUtf8(bytes);
}

std::optional<std::u16string> AppFolder::read(std::u16string_view name) const {
    flushLog();
    return readFile(path(name));
}

bool AppFolder::rewrite(std::u16string_view name, std::u16string_view text) const {
    flushLog();
    if (m_logFd >= 0 && path(name) == m_logPath)
        closeLog();
    return writeFile(path(name), text, O_CREAT | O_TRUNC, false);
}

bool AppFolder::append(std::u16string_view name, std::u16string_view text, bool durable) const {
    if (durable) {
        flushLog();
        return writeFile(path(name), text, O_CREAT | O_APPEND, true);
    }
    const auto p = path(name);
    if (m_logFd < 0 || p != m_logPath) {
        flushLog();
        closeLog();
        m_logPath = p;
        m_logFd = ::open(p.c_str(), O_CREAT | O_APPEND | O_WRONLY | O_CLOEXEC, 0644);
        if (m_logFd < 0)
            return false;
    }
    legacy::appendUtf8(m_logBuffer, text);
    return m_logBuffer.size() < kLogChunk || flushLog();
}

bool AppFolder::flushLog() const {
    if (m_logBuffer.empty())
        return true;
    const bool ok = m_logFd >= 0 && writeAllFd(m_logFd, m_logBuffer);
    m_logBuffer.clear();
    // Open it afresh next time (the file may have been removed or replaced meanwhile).
    if (!ok)
        closeLog();
    return ok;
}

void AppFolder::closeLog() const {
    if (m_logFd >= 0)
        ::close(m_logFd);
    m_logFd = -1;
}

AppFolder::~AppFolder() {
    flushLog();
    closeLog();
}

bool AppFolder::replace(std::u16string_view name, std::u16string_view text) const {
    flushLog();
    const auto target = path(name);
    auto temp = target;
    temp += ".tmp";
    if (!writeFile(temp, text, O_CREAT | O_TRUNC, true))
        return false;
    if (std::rename(temp.c_str(), target.c_str()) != 0)
        return false;
    // Make the rename itself durable.
    const int dir = ::open(m_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace ports
