// A data file far over its size limit is refused before it is read: the files here are sparse, 64 GiB long
// with no byte stored, so reading one whole could neither fit in memory nor end in time. The refusal names
// the file and its size, and the window goes on.
#include "e2e/harness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

using e2e::Pty;

constexpr off_t kHuge = off_t{64} << 30;
const std::u16string kHugeText = u"68719476736";

void makeSparse(const std::filesystem::path &file) {
    const int fd = ::open(file.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kHuge), 0);
    ::close(fd);
}

class OversizeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        pty.linkAs(app.dir.path() / "COM1");
        app.start();
        ASSERT_TRUE(app.f().MSComm1.PortOpen());
        QTest::mouseClick(app.window->option2(), Qt::LeftButton); // machine control
        ASSERT_TRUE(app.f().ctrlb);
    }
    Pty pty;
    e2e::App app;
};

TEST_F(OversizeFiles, AMacListIsRefusedWithoutBeingReadAndMacModeDoesNotStart) {
    ASSERT_NO_FATAL_FAILURE(makeSparse(app.dir.path() / "MACautro.txt"));
    app.key(Qt::Key_Escape);
    ASSERT_EQ(app.dialogs.shown.size(), 1u);
    const std::u16string &box = app.dialogs.shown[0].text;
    EXPECT_NE(box.find(app.f().folder.displayRoot() + u"/MACautro.txt"), std::u16string::npos);
    EXPECT_NE(box.find(kHugeText), std::u16string::npos);
    EXPECT_FALSE(app.f().ctrlc);
    EXPECT_EQ(app.f().lmc, 0);
}

TEST_F(OversizeFiles, AnUpgradeScriptIsRefusedWithoutBeingReadAndNothingIsSent) {
    ASSERT_NO_FATAL_FAILURE(makeSparse(app.dir.path() / "BIOS.txt"));
    pty.send("\r\n[Skarvel-BIOS: Boot]: ");
    ASSERT_TRUE(e2e::waitUntil([&] {
        return app.window->label1()->text().toStdU16String().find(kHugeText) != std::u16string::npos;
    })) << app.window->label1()->text().toStdString();
    EXPECT_NE(app.f().Label1.Caption.find(app.f().folder.displayRoot() + u"/BIOS.txt"), std::u16string::npos);
    pty.send("\r\n[Skarvel-BIOS: Boot]: ");
    e2e::waitUntil([] { return false; }, 300);
    EXPECT_EQ(pty.received(), "");
    EXPECT_FALSE(app.f().holdbios);
}

} // namespace
