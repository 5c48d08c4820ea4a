#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ports {

// A file read whole, or why it was not: a file larger than the limit it was read with is not read at all.
struct FileText {
    enum class Status { Ok, Missing, TooLarge };
    Status status = Status::Missing; // Missing: missing or unreadable
    std::u16string text;
    std::uintmax_t size = 0; // its size in bytes
};

// What tells whether a file changed since it was read: its size and modification time.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified;
    bool operator==(const FileStamp &) const = default;
};

// Opens a file only when it is a regular file: a named pipe, a device, a directory or a link that leads
// nowhere is refused at once (-1) instead of the call waiting for a writer. `flags` are open(2)'s (O_CLOEXEC
// is added; O_CREAT creates with mode 0644); the descriptor returned blocks as usual unless O_NONBLOCK was
// asked.
int openRegularFile(const std::filesystem::path &file, int flags);

// The program's folder, which holds every data file. Names are written as the system writes them, with a
// leading "/" or "\" (both mean the file of that name in the folder). A file is read as UTF-8 when it is
// valid UTF-8 (a byte-order mark dropped), else in the Chinese Windows code page (GB18030); files are written
// in UTF-8. Standard C++ and POSIX: the same class serves the program and, on a temporary folder, the tests.
class AppFolder {
public:
    explicit AppFolder(std::filesystem::path root) : m_root(std::move(root)) {}
    AppFolder(const AppFolder &other) : m_root(other.m_root) {}
    AppFolder &operator=(const AppFolder &) = delete;
    ~AppFolder();

    const std::filesystem::path &root() const { return m_root; }
    std::filesystem::path path(std::u16string_view name) const;
    // The folder as the operator reads it in a message.
    std::u16string displayRoot() const;

    // The whole file; nullopt when it is missing or cannot be read.
    std::optional<std::u16string> read(std::u16string_view name) const;
    // Reads any file by full path (the "sda" script chosen in the file dialog).
    static std::optional<std::u16string> readFile(const std::filesystem::path &file);
    // The whole file when it holds at most `maxBytes` bytes; a larger one is refused before a byte of it is
    // read.
    FileText readLimited(std::u16string_view name, std::uintmax_t maxBytes) const;
    static FileText readFileLimited(const std::filesystem::path &file, std::uintmax_t maxBytes);
    // Size and modification time; nullopt when the file is missing.
    std::optional<FileStamp> stamp(std::u16string_view name) const;
    // Creates or truncates the file and writes the text; false when it cannot be written.
    bool rewrite(std::u16string_view name, std::u16string_view text) const;
    // Appends, creating the file when missing. A `durable` append is on the disk when the call returns
    // (records of progress). Without `durable` (the page log) the text is gathered and handed to the
    // operating system in larger pieces: by `flushLog`, before any other use of the folder, and once enough
    // has gathered.
    bool append(std::u16string_view name, std::u16string_view text, bool durable = true) const;
    // Hands what the page log has gathered to the operating system; false when it cannot be written, or when
    // what it had gathered could not be written as another use of the folder sent it out first (told once).
    bool flushLog() const;
    // flushLog has pages to write or a failure to tell.
    bool logPending() const { return !m_logBuffer.empty() || m_logLost; }
    // Replaces the file as a whole: a temporary file, flushed to disk, renamed over the old one, so the file
    // is never torn or empty, whatever instant the program or the machine stops.
    bool replace(std::u16string_view name, std::u16string_view text) const;

private:
    std::filesystem::path m_root;
    // The file last appended to without `durable` (the page log) stays open, and what is appended to it is
    // written in pieces of up to kLogChunk bytes: a page change then costs no system call.
    static constexpr std::size_t kLogChunk = 64 * 1024;
    void closeLog() const;
    mutable int m_logFd = -1;
    mutable std::filesystem::path m_logPath;
    mutable std::u16string m_logName; // the name it was last appended by, which needs no new path
    mutable std::string m_logBuffer;
    mutable bool m_logLost = false; // gathered pages could not be written, not yet told
    bool flushFirst() const;
    bool writeLog() const;
};

} // namespace ports
