// Data files that are not regular files: a named pipe, a directory, a link that loops, a file that cannot be
// read. Each is refused at once with the message of a missing or unreadable file; none makes the window wait.
#include "app/startup.h"
#include "fakes/fakes.h"
#include "legacy/text.h"
#include "ports/AppFolder.h"
#include "receive/mac.h"
#include "tools/modes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using fakes::TempFolder;

namespace {

enum class Kind { Fifo, Directory, SymlinkLoop, NoPermission, ReadFails };

const char *kindName(Kind k) {
    switch (k) {
    case Kind::Fifo:
        return "Fifo";
    case Kind::Directory:
        return "Directory";
    case Kind::SymlinkLoop:
        return "SymlinkLoop";
    case Kind::NoPermission:
        return "NoPermission";
    case Kind::ReadFails:
        return "ReadFails";
    }
    return "";
}

const std::string kContent = "setip 1\r\n";

// Puts a thing of that kind in the folder under the data file's name.
void make(const std::filesystem::path &file, Kind kind) {
    switch (kind) {
    case Kind::Fifo:
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        break;
    case Kind::Directory:
        std::filesystem::create_directory(file);
        break;
    case Kind::SymlinkLoop:
        std::filesystem::create_symlink(file.filename(), file);
        break;
    case Kind::NoPermission:
        std::ofstream(file, std::ios::binary) << kContent;
        std::filesystem::permissions(file, std::filesystem::perms::none);
        break;
    case Kind::ReadFails:
        // A regular file whose read fails for every user, root too: the process's memory at address 0.
        std::filesystem::create_symlink("/proc/self/mem", file);
        break;
    }
}

// Root reads a file of mode 000 all the same: that cell then checks that the read succeeded.
bool readable(Kind kind) {
    return kind == Kind::NoPermission && ::geteuid() == 0;
}

// Runs `work` on a thread of its own. An open(2) that waits on a named pipe waits until the pipe's other end
// is opened, that is for ever here, so a call that has not returned after the guard's time is blocked; it is
// then let go (the pipe's other end opened and closed) so that the test can end, and the result is false.
// The guard is no speed figure: a call that does not block returns in microseconds.
bool returnsWithoutBlocking(const std::function<void()> &work, const std::filesystem::path &pipe) {
    constexpr auto kGuard = std::chrono::seconds(2);
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(kGuard) == std::future_status::ready) {
        done.get();
        return true;
    }
    std::signal(SIGPIPE, SIG_IGN);
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    return false;
}

const char *const kDataFiles[] = {"BIOS.txt",      "OS.txt",    "test.txt",     "erase.txt",   "dingshi.txt",
                                  "MACautro.txt",  "macna.txt", "macnamac.txt", "macsent.txt", "macdoubt.txt",
                                  "unit-open.txt", "110.txt",   "history.txt",  "betweenp.txt"};

class NotARegularFile : public ::testing::TestWithParam<std::tuple<const char *, Kind>> {};

// Every way the folder reads a data file refuses a thing that is not a regular file at once; writing into a
// named pipe, a directory or a looping link fails at once too.
TEST_P(NotARegularFile, IsRefusedAtOnceByEveryReadAndWrite) {
    const auto [file, kind] = GetParam();
    TempFolder dir;
    const auto path = dir.path() / file;
    make(path, kind);
    const std::u16string name = u"/" + fakes::u16(file);
    ports::AppFolder folder(dir.path());

    std::optional<std::u16string> whole;
    ports::FileText limited;
    ASSERT_TRUE(returnsWithoutBlocking(
        [&] {
            whole = folder.read(name);
            limited = folder.readLimited(name, 2 * 1024 * 1024);
        },
        path))
        << file << " blocked the read";
    if (readable(kind)) {
        ASSERT_TRUE(whole);
        EXPECT_EQ(legacy::toUtf8(*whole), kContent);
        EXPECT_EQ(limited.status, ports::FileText::Status::Ok);
    } else {
        EXPECT_FALSE(whole);
        EXPECT_EQ(limited.status, ports::FileText::Status::Missing);
        EXPECT_TRUE(limited.text.empty());
    }

    if (kind == Kind::NoPermission || kind == Kind::ReadFails)
        return;
    bool appended = true, logged = true, rewritten = true;
    ASSERT_TRUE(returnsWithoutBlocking(
        [&] {
            appended = folder.append(name, u"x\r\n");
            logged = folder.append(name, u"page\r\n", false) && folder.flushLog();
            rewritten = folder.rewrite(name, u"y\r\n");
        },
        path))
        << file << " blocked a write";
    EXPECT_FALSE(appended);
    EXPECT_FALSE(logged);
    EXPECT_FALSE(rewritten);
}

INSTANTIATE_TEST_SUITE_P(Table, NotARegularFile,
                         ::testing::Combine(::testing::ValuesIn(kDataFiles),
                                            ::testing::Values(Kind::Fifo, Kind::Directory, Kind::SymlinkLoop,
                                                              Kind::NoPermission, Kind::ReadFails)),
                         [](const auto &c) {
                             std::string n = std::get<0>(c.param);
                             n.erase(n.find('.'), 1);
                             std::erase(n, '-');
                             return n + "_" + kindName(std::get<1>(c.param));
                         });

// What the operator does that reads the file, and where the program says it could not.
struct Reader {
    const char *file;
    std::function<void(fakes::TestForm &)> act;
    bool inLabel; // the message is in Label1, else in a box
};

const Reader kReaders[] = {
    {"BIOS.txt", [](fakes::TestForm &t) { tools::Option1_Click(t.f, 0); }, false},
    {"OS.txt", [](fakes::TestForm &t) { tools::Option1_Click(t.f, 1); }, false},
    {"erase.txt",
     [](fakes::TestForm &t) {
         t.dialogs.answers.push_back(ports::Answer::Ok); // yes, reset to the factory settings
         tools::Form_Click(t.f);
     },
     false},
    {"MACautro.txt",
     [](fakes::TestForm &t) {
         tools::Option2_MouseUp(t.f);
         receive::macModeKey(t.f);
     },
     false},
    {"macna.txt", [](fakes::TestForm &t) { app::Form_Load(t.f); }, true},
};

class NotARegularDataFile : public ::testing::TestWithParam<std::tuple<Reader, Kind>> {};

// The logic answers at once with the message it gives for a missing or unreadable file, naming the file.
TEST_P(NotARegularDataFile, GetsTheUnreadableFileMessageNamingIt) {
    const auto &[reader, kind] = GetParam();
    fakes::TestForm t;
    if (std::string(reader.file) != "macna.txt")
        t.load();
    const auto path = t.dir.path() / reader.file;
    make(path, kind);
    t.dialogs.answers.push_back(ports::Answer::Ok); // the message box
    ASSERT_TRUE(returnsWithoutBlocking([&] { reader.act(t); }, path)) << reader.file << " blocked the window";
    std::u16string message;
    if (reader.inLabel) {
        message = t.f.Label1.Caption;
    } else {
        ASSERT_FALSE(t.dialogs.shown.empty()) << reader.file;
        message = t.dialogs.shown.back().text;
    }
    EXPECT_NE(message.find(fakes::u16(reader.file)), std::u16string::npos) << fakes::u8(message);
    EXPECT_FALSE(t.f.bs || t.f.os || t.f.sd) << "a script was armed from " << reader.file;
}

INSTANTIATE_TEST_SUITE_P(Table, NotARegularDataFile,
                         ::testing::Combine(::testing::ValuesIn(kReaders),
                                            ::testing::Values(Kind::Fifo, Kind::Directory, Kind::SymlinkLoop,
                                                              Kind::ReadFails)),
                         [](const auto &c) {
                             std::string n = std::get<0>(c.param).file;
                             n.erase(n.find('.'), 1);
                             return n + "_" + kindName(std::get<1>(c.param));
                         });

} // namespace
