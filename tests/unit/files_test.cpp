#include "fakes/fakes.h"
#include "platform/FolderLock.h"
#include "ports/AppFolder.h"
#include "receive/mac.h"
#include "tools/modes.h"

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
        platform::FolderLock lock(dir.path());
        const char held = lock.held() ? 'y' : 'n';
        [[maybe_unused]] const auto n = ::write(ready[1], &held, 1);
        ::pause();
        ::_exit(0);
    }
    char held = 0;
    ASSERT_EQ(::read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    {
        platform::FolderLock second(dir.path());
        EXPECT_TRUE(second.busy());
        EXPECT_FALSE(second.held());
    }
    ::kill(holder, SIGKILL);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    platform::FolderLock next(dir.path());
    EXPECT_TRUE(next.held());
    EXPECT_FALSE(next.busy());
}

} // namespace

namespace {

// ---- Oversize data files are refused before they are read ----

constexpr std::uintmax_t kListLimit = 4 * 1024 * 1024;
constexpr std::uintmax_t kScriptLimit = 2 * 1024 * 1024;

// `head`, then text without a line end up to `size` bytes: no more rows or script lines than `head` holds.
std::string fileOf(std::string head, std::uintmax_t size) {
    head.resize(static_cast<std::size_t>(size), 'x');
    return head;
}

struct SizeCase {
    const char *name;
    bool list; // the MAC list, else a script ("bs" arms /BIOS.txt)
    std::uintmax_t size;
    bool read;
};

class DataFileSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DataFileSize, OneByteUnderTheLimitIsReadAndOneByteOverIsRefusedNamingTheFileAndItsSize) {
    const auto &c = GetParam();
    fakes::TestForm t;
    t.load();
    const std::string file = c.list ? "MACautro.txt" : "BIOS.txt";
    t.dir.write(file, fileOf(c.list ? "SN0\t00-1a-2b-3c-4d-5e\r\n" : "setip 1\r\n\r\n", c.size));
    t.dialogs.answers.push_back(ports::Answer::Ok);
    if (c.list) {
        tools::Option2_MouseUp(t.f);
        EXPECT_TRUE(receive::macModeKey(t.f));
        EXPECT_EQ(t.f.ctrlc, c.read);
        EXPECT_EQ(t.f.lmc, c.read ? 1 : 0);
    } else {
        tools::Option1_Click(t.f, 0);
        EXPECT_EQ(t.f.bs, c.read);
        EXPECT_EQ(t.f.bstring.size(), c.read ? c.size : 0);
    }
    if (c.read) {
        EXPECT_TRUE(t.dialogs.shown.empty());
        return;
    }
    ASSERT_EQ(t.dialogs.shown.size(), 1u);
    const std::u16string &box = t.dialogs.shown[0].text;
    EXPECT_NE(box.find(t.folder.displayRoot() + u"/" + fakes::u16(file)), std::u16string::npos)
        << fakes::u8(box);
    EXPECT_NE(box.find(fakes::u16(std::to_string(c.size))), std::u16string::npos) << fakes::u8(box);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataFileSize,
                         ::testing::Values(SizeCase{"MacListUnder", true, kListLimit - 1, true},
                                           SizeCase{"MacListOver", true, kListLimit + 1, false},
                                           SizeCase{"ScriptUnder", false, kScriptLimit - 1, true},
                                           SizeCase{"ScriptOver", false, kScriptLimit + 1, false}),
                         [](const auto &c) { return std::string(c.param.name); });

} // namespace
