#include "ports/AppFolder.h"

#include "legacy/text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <iconv.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace ports {

int openRegularFile(const std::filesystem::path &file, int flags) {
    // Without O_NONBLOCK, opening a named pipe waits for its other end, and a device may wait for a carrier.
    const int fd = ::open(file.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Opens a file to write without waiting on a named pipe (whose open waits for a reader): a pipe, a socket or
// a directory is refused at once; a regular file or a device (such as /dev/null) is written as usual.
int openForWriting(const std::filesystem::path &file, int flags) {
    const int fd = ::open(file.c_str(), flags | O_WRONLY | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISCHR(st.st_mode)) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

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
    const int fd = openForWriting(p, flags);
    if (fd < 0)
        return false;
    bool ok = writeAllFd(fd, legacy::toUtf8(text));
    if (ok && sync)
        ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (i + len > s.size())
            return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (c < lo || c > hi) : (c < 0x80 || c > 0xBF))
                return false;
        }
        i += len;
    }
    return true;
}

// The Chinese Windows code page (GB18030, a superset of GBK); a byte that starts no character becomes U+FFFD.
std::u16string fromGb18030(std::string_view s) {
    std::u16string out;
    const iconv_t cd = ::iconv_open("UTF-16LE", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return legacy::fromUtf8(s);
    std::string buffer(2 * s.size() + 16, '\0');
    char *in = const_cast<char *>(s.data());
    std::size_t inLeft = s.size();
    while (inLeft > 0) {
        char *o = buffer.data();
        std::size_t oLeft = buffer.size();
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &oLeft);
        const std::size_t produced = buffer.size() - oLeft;
        for (std::size_t k = 0; k + 1 < produced; k += 2)
            out.push_back(static_cast<char16_t>(static_cast<unsigned char>(buffer[k]) |
                                                static_cast<unsigned char>(buffer[k + 1]) << 8));
        if (r != static_cast<std::size_t>(-1))
            break;
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a character cut off at the end): one replacement character for the byte.
        out.push_back(u'\uFFFD');
        ++in;
        --inLeft;
    }
    ::iconv_close(cd);
    return out;
}

// A file's bytes as text: UTF-8 when they are valid UTF-8 (a byte-order mark dropped), else GB18030, since
// bench files are often written on Windows.
std::u16string decodeFile(std::string_view bytes) {
    if (!isUtf8(bytes))
        return fromGb18030(bytes);
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    return legacy::fromUtf8(bytes);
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

FileText AppFolder::readFileLimited(const std::filesystem::path &file, std::uintmax_t maxBytes) {
    FileText result;
    const int fd = openRegularFile(file, O_RDONLY);
    if (fd < 0)
        return result;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return result;
    }
    result.size = static_cast<std::uintmax_t>(st.st_size);
    if (result.size > maxBytes) {
        ::close(fd);
        result.status = FileText::Status::TooLarge;
        return result;
    }
    // Read at the known size in one piece; a file that grew meanwhile is still read no further than the
    // limit.
    std::string bytes(static_cast<std::size_t>(result.size) + 1, '\0');
    std::size_t done = 0;
    for (;;) {
        if (done == bytes.size()) {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(std::min<std::uintmax_t>(bytes.size() * 2, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return result;
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (done > maxBytes) {
        result.size = done;
        result.status = FileText::Status::TooLarge;
        return result;
    }
    bytes.resize(done);
    result.size = done;
    result.text = decodeFile(bytes);
    result.status = FileText::Status::Ok;
    return result;
}

FileText AppFolder::readLimited(std::u16string_view name, std::uintmax_t maxBytes) const {
    flushLog();
    return readFileLimited(path(name), maxBytes);
}

std::optional<std::u16string> AppFolder::readFile(const std::filesystem::path &file) {
    auto r = readFileLimited(file, std::numeric_limits<std::uintmax_t>::max() - 1);
    if (r.status != FileText::Status::Ok)
        return std::nullopt;
    return std::move(r.text);
}

std::optional<std::u16string> AppFolder::read(std::u16string_view name) const {
    flushFirst();
    return readFile(path(name));
}

std::optional<FileStamp> AppFolder::stamp(std::u16string_view name) const {
    std::error_code ec;
    const auto p = path(name);
    const auto size = std::filesystem::file_size(p, ec);
    if (ec)
        return std::nullopt;
    const auto modified = std::filesystem::last_write_time(p, ec);
    if (ec)
        return std::nullopt;
    return FileStamp{size, modified};
}

bool AppFolder::rewrite(std::u16string_view name, std::u16string_view text) const {
    flushFirst();
    if (m_logFd >= 0 && path(name) == m_logPath)
        closeLog();
    return writeFile(path(name), text, O_CREAT | O_TRUNC, false);
}

bool AppFolder::append(std::u16string_view name, std::u16string_view text, bool durable) const {
    if (durable) {
        flushFirst();
        return writeFile(path(name), text, O_CREAT | O_APPEND, true);
    }
    if (m_logFd < 0 || name != m_logName) {
        const auto p = path(name);
        if (m_logFd < 0 || p != m_logPath) {
            flushFirst();
            closeLog();
            m_logPath = p;
            m_logFd = openForWriting(p, O_CREAT | O_APPEND);
            if (m_logFd < 0)
                return false;
        }
        m_logName = name;
    }
    legacy::appendUtf8(m_logBuffer, text);
    return m_logBuffer.size() < kLogChunk || flushLog();
}

// Before another use of the folder: the gathered pages go out, and a failure is kept for flushLog to tell.
bool AppFolder::flushFirst() const {
    const bool ok = writeLog();
    m_logLost = m_logLost || !ok;
    return ok;
}

bool AppFolder::flushLog() const {
    const bool ok = writeLog() && !m_logLost;
    m_logLost = false;
    return ok;
}

bool AppFolder::writeLog() const {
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
    flushFirst();
    closeLog();
}

bool AppFolder::replace(std::u16string_view name, std::u16string_view text) const {
    flushFirst();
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
