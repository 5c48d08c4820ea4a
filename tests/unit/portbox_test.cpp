#include "app/portbox.h"
#include "fakes/fakes.h"

#include <gtest/gtest.h>

namespace {

using ports::Answer;

const std::u16string kFirst =
    u"请选择串口波特率：是，表示“9600,n,8,1”,否，表示“57600,n,8,1”。\r\n取消，表示“115200,n,8,1”。";
const std::u16string kSecond = u"请选择串口波特率：是，表示“115200,n,8,1”,否，表示“38400,n,8,1”。\r\n";

class PortBox : public ::testing::Test {
protected:
    void SetUp() override {
        t.serial.ports = {1, 2, 3};
        t.load();
    }
    // Clicks the box, replaces its text and presses Enter with the given answers.
    int confirm(const std::u16string &text, const std::vector<Answer> &answers) {
        app::Text1_MouseDown(t.f);
        t.f.Text1.Text = text;
        for (auto a : answers)
            t.dialogs.answers.push_back(a);
        int key = 13;
        app::Text1_KeyPress(t.f, key);
        return key;
    }
    fakes::TestForm t;
};

struct BandCase {
    const char *label;
    std::vector<Answer> firstConfirmation, secondConfirmation;
    std::u16string band;
    std::size_t boxes;
};

class PortBoxBands : public PortBox, public ::testing::WithParamInterface<BandCase> {};

TEST_P(PortBoxBands, QuestionsGiveTheLineSettings) {
    const auto &c = GetParam();
    confirm(u"1", c.firstConfirmation);
    if (!c.secondConfirmation.empty())
        confirm(u"1", c.secondConfirmation);
    EXPECT_EQ(t.f.band, c.band);
    EXPECT_EQ(t.f.MSComm1.Settings, c.band);
    EXPECT_EQ(t.dialogs.shown.size(), c.boxes);
    EXPECT_TRUE(t.dialogs.answers.empty());
    for (const auto &s : t.dialogs.shown)
        EXPECT_EQ(s.title, u"Skarvel 串口通信");
    EXPECT_TRUE(t.serial.isOpen());
    EXPECT_TRUE(t.f.Text1.Locked);
    EXPECT_EQ(t.f.lastcom, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortBoxBands,
    ::testing::Values(
        BandCase{"FirstYes", {Answer::Yes}, {}, u"9600,n,8,1", 1},
        BandCase{"FirstNo", {Answer::No}, {}, u"57600,n,8,1", 1},
        BandCase{"FirstCancel", {Answer::Cancel}, {}, u"115200,n,8,1", 1},
        BandCase{"SameCancelYes", {Answer::Yes}, {Answer::Cancel, Answer::Yes}, u"115200,n,8,1", 3},
        BandCase{"SameCancelNo", {Answer::Yes}, {Answer::Cancel, Answer::No}, u"38400,n,8,1", 3},
        BandCase{"SameNo", {Answer::Yes}, {Answer::No}, u"57600,n,8,1", 2}),
    [](const auto &p) { return std::string(p.param.label); });

TEST_F(PortBox, QuestionTextsAreExact) {
    confirm(u"1", {Answer::Yes});
    confirm(u"1", {Answer::Cancel, Answer::No});
    ASSERT_EQ(t.dialogs.shown.size(), 3u);
    EXPECT_EQ(t.dialogs.shown[0].text, kFirst);
    EXPECT_EQ(t.dialogs.shown[0].buttons, ports::Buttons::YesNoCancel);
    EXPECT_EQ(t.dialogs.shown[2].text, kSecond);
    EXPECT_EQ(t.dialogs.shown[2].buttons, ports::Buttons::YesNo);
}

TEST_F(PortBox, ConfirmationSetsThePropertiesAndConsumesEnter) {
    EXPECT_EQ(confirm(u"2", {Answer::Cancel}), 0);
    EXPECT_EQ(t.serial.openedPort, 2);
    EXPECT_EQ(t.serial.settings.baud, 115200);
    EXPECT_EQ(t.f.MSComm1.InputLen, 10240);
    EXPECT_EQ(t.f.MSComm1.InBufferSize, 10240);
    EXPECT_EQ(t.f.MSComm1.OutBufferSize, 512);
    EXPECT_EQ(t.f.MSComm1.RThreshold, 1);
    EXPECT_EQ(t.f.MSComm1.SThreshold, 0);
}

TEST_F(PortBox, WholeNumberPartOfTheTextIsThePort) {
    confirm(u"2.7", {Answer::Yes});
    EXPECT_EQ(t.serial.openedPort, 2);
    EXPECT_EQ(t.f.lastcom, 2);
}

TEST_F(PortBox, LockedBoxIgnoresKeys) {
    int key = 13;
    app::Text1_KeyPress(t.f, key);
    EXPECT_EQ(key, 13);
    EXPECT_TRUE(t.serial.isOpen());
    EXPECT_TRUE(t.dialogs.shown.empty());
}

TEST_F(PortBox, FirstKeyInTheUnlockedBoxClosesThePortUntilConfirmed) {
    app::Text1_MouseDown(t.f);
    EXPECT_TRUE(t.serial.isOpen()); // the click alone does not touch the port
    int key = '3';
    app::Text1_KeyPress(t.f, key);
    EXPECT_EQ(key, '3');
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_FALSE(t.f.Text1.Locked);
}

TEST_F(PortBox, EnterOnTextThatIsNotANumberOnlyClosesThePort) {
    EXPECT_EQ(confirm(u"com", {}), 13);
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_TRUE(t.dialogs.shown.empty());
}

TEST_F(PortBox, MissingPortShowsTheMessageAndCountsAsNewNextTime) {
    confirm(u"9", {Answer::Yes, Answer::Ok});
    ASSERT_EQ(t.dialogs.shown.size(), 2u);
    const std::u16string &msg = t.dialogs.shown[1].text;
    EXPECT_EQ(
        msg.rfind(u"这台电脑上没有这个串口号：9，如果是USB转串口，请到设备管理器中查看正确的串口号码\r\n", 0),
        0u);
    // Where port 9 comes from here: the COM9 link in the program's folder, else the tenth system port.
    EXPECT_NE(msg.find(u"中的链接 COM9 所指的设备；没有这个链接时是 /dev/ttyS8。"), std::u16string::npos)
        << fakes::u8(msg);
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_FALSE(t.f.Text1.Locked);
    EXPECT_EQ(t.f.lastcom, 0);
    // The same number again gets the single first question, not the second one.
    confirm(u"9", {Answer::Cancel, Answer::Ok});
    ASSERT_EQ(t.dialogs.shown.size(), 4u);
    EXPECT_EQ(t.dialogs.shown[2].text, kFirst);
}

TEST_F(PortBox, OtherFailuresCloseThePortWithoutAMessage) {
    t.serial.busy = {3};
    confirm(u"3", {Answer::Yes});
    confirm(u"-1", {});
    EXPECT_EQ(t.dialogs.shown.size(), 1u); // only the question for port 3
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_FALSE(t.f.Text1.Locked);
}

TEST_F(PortBox, EnterOnTheSameTextReopensWithFreshSettings) {
    confirm(u"1", {Answer::Yes});
    const int opens = t.serial.openCount;
    confirm(u"1", {Answer::No});
    EXPECT_EQ(t.serial.openCount, opens + 1);
    EXPECT_EQ(t.serial.settings.baud, 57600);
}

} // namespace
