/*
 * Reads and checks pool.conf. The file is read whole, but only if it is a regular file, and a
 * leading UTF-8 byte-order mark is dropped. Each line that is not blank and not a "#" comment must
 * be "bench = value" or "connection = value", and a repeated name keeps its last value. After the
 * lines, a connection is required and must parse; a bench name is checked only when the caller
 * needs one; and a connection string holding secrets is refused if the file grants any permission
 * to group or others. Every refusal goes through refused(), which names the file and gives no
 * conf.
 */
#include "pool/PoolConf.h"

#include "legacy/text.h"
#include "pool/PgConn.h"
#include "ports/AppFolder.h"

#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace pool {

namespace {

// Strips spaces, tabs, CR and LF from both ends, so a Windows line ending is dropped too; e.g. "
// bench = a \r" gives "bench = a", and an all-blank line gives "".
std::string trim(const std::string &s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

PoolConfRead refused(const std::filesystem::path &file, const std::u16string &why) {
    return {std::nullopt, u"MAC池配置文件 " + legacy::fromUtf8(file.string()) + u" " + why};
}

// The longest bench name: it is shown, logged and stored with every row.
constexpr std::size_t kBenchMax = 64;

// Counts bytes of UTF-8, not characters, so a name of 30 three-byte characters (90 bytes) is
// refused here. Bytes from 0x80 up pass, and only C0 controls and DEL are rejected.
bool benchNameUsable(const std::string &name) {
    if (name.empty() || name.size() > kBenchMax)
        return false;
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

} // namespace

PoolConfRead readPoolConf(const std::filesystem::path &file, bool needBench) {
    // The stat result is kept for its permission bits, which the password check at the end reads.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0)
        return refused(file, u"不存在或无法读取。");
    // Only a regular file is read: a named pipe in its place would hold the window up as it starts.
    const int fd = ports::openRegularFile(file, O_RDONLY);
    if (fd < 0)
        return refused(file, u"无法读取。");
    std::string text;
    char buf[4096];
    for (;;) {
        // Reads to end of file and retries a read cut short by a signal; any other read error
        // closes the descriptor before refusing.
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return refused(file, u"无法读取。");
        }
        if (n == 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);

    PoolConf conf;
    bool haveConnection = false;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#')
            continue;
        // Nothing of the line but a known name is ever repeated: a mistyped line may hold a password.
        const std::u16string at = u"第 " + legacy::plainNumber(number) + u" 行";
        // The name is the leading run of letters and underscores. So "bench=x" and "bench = x"
        // split at the same place, while "host=db" yields the unknown name "host" and is refused
        // without echoing the line.
        std::size_t wordEnd = 0;
        while (wordEnd < t.size() &&
               (std::isalpha(static_cast<unsigned char>(t[wordEnd])) || t[wordEnd] == '_'))
            ++wordEnd;
        const std::string word = t.substr(0, wordEnd);
        const auto afterWord = t.find_first_not_of(" \t", wordEnd);
        const bool known = word == "bench" || word == "connection";
        if (!known)
            return refused(
                file,
                at + u"不是“bench = 值”或“connection = 值”的形式（名称不认识，只有 bench 和 connection）。");
        if (afterWord == std::string::npos || t[afterWord] != '=')
            return refused(file, at + u"的 " + legacy::fromUtf8(word) + u" 后面应当是“=”：请写成“" +
                                     legacy::fromUtf8(word) + u" = 值”。");
        // The value is all of the text after the first "=", trimmed, so a connection string's own
        // "=" signs survive. An empty value is accepted here and judged by the checks below.
        const std::string value = trim(t.substr(afterWord + 1));
        if (word == "bench")
            conf.bench = value;
        else {
            conf.connection = value;
            haveConnection = true;
        }
    }
    if (!haveConnection)
        return refused(file, u"中没有 connection（服务器的连接字符串）。");
    if (!connectionStringValid(conf.connection))
        return refused(file, u"中的 connection 无法解析：请按 libpq 连接字符串的格式填写。");
    if (needBench && !benchNameUsable(conf.bench))
        return refused(file, u"中没有可用的 bench（本工位的名称，1 到 64 个字符）。");
    // The 077 mask covers every group and other bit. E.g. mode 0640 or 0604 with a password in the
    // file is refused, while 0600 passes; a file without secrets is accepted whatever its mode.
    if (!connectionSecrets(conf.connection).empty() && (st.st_mode & 077) != 0)
        return refused(file, u"中写有密码，但别的用户也能读写这个文件：请执行 chmod 600 " +
                                 legacy::fromUtf8(file.filename().string()) +
                                 u"，或者把密码移到 ~/.pgpass 中。没有连接MAC池。");
    return {conf, {}};
}

} // namespace pool
