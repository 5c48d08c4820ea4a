#include "fakes/fakes.h"
#include "ports/AppFolder.h"
#include "ports/FolderLock.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using fakes::TempFolder;

namespace {

struct CodePageCase {
    const char *name;
    std::string bytes;
    std::u16string text;
};

class FileCodePage : public ::testing::TestWithParam<CodePageCase> {};

// A file is read as UTF-8 when it is valid UTF-8 (without its byte-order mark), else in the Chinese Windows
// code page.
TEST_P(FileCodePage, IsReadAsUtf8WhenValidElseAsGb18030) {
    TempFolder dir;
    dir.write("BIOS.txt", GetParam().bytes);
    const auto text = ports::AppFolder(dir.path()).read(u"/BIOS.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileCodePage,
    ::testing::Values(CodePageCase{"Ascii", "setip 1\r\n", u"setip 1\r\n"},
                      CodePageCase{"Utf8", "\xE5\xBA\x8F\xE5\x88\x97\r\n", u"序列\r\n"},
                      CodePageCase{"Utf8WithByteOrderMark", "\xEF\xBB\xBFsetip\r\n", u"setip\r\n"},
                      CodePageCase{"Gbk", "\xD0\xF2\xC1\xD0\xBA\xC5 1\r\n", u"序列号 1\r\n"},
                      // GB18030's four-byte form: U+00E4.
                      CodePageCase{"Gb18030FourBytes", "k\x81\x30\x8A\x31se", u"käse"},
                      // Valid in neither: each byte that cannot be decoded is one replacement character.
                      CodePageCase{"NeitherGivesReplacementCharacters",
                                   "a\xFF"
                                   "b",
                                   u"a\uFFFDb"},
                      CodePageCase{"Empty", "", u""}),
    [](const auto &c) { return std::string(c.param.name); });

} // namespace

namespace {

// The lock of an instance that was killed is taken over; while it lives, nobody else gets it.
TEST(FolderLock, IsHeldForTheHoldersLifetimeAndTakenOverWhenItIsKilled) {
    TempFolder dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ports::FolderLock lock(dir.path());
        const char held = lock.held() ? 'y' : 'n';
        [[maybe_unused]] const auto n = ::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    {
        ports::FolderLock second(dir.path());
        EXPECT_TRUE(second.busy());
        EXPECT_FALSE(second.held());
    }
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ports::FolderLock next(dir.path());
    EXPECT_TRUE(next.held());
    EXPECT_FALSE(next.busy());
}

} // namespace
