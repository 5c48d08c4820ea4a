/*
 * Tests the port box: a click unlocks it, and Enter takes the whole-number part of its text as a
 * port, asks for the line settings in one or two questions, then opens the port and locks the box,
 * or shows why it could not. The fixture queues scripted dialog answers before Enter and reads
 * back the shown dialogs, the fake serial port and the form's MSComm1 properties. Parameterised
 * suites cover the answer paths to each band and the message for each kind of open failure.
 */
#include "app/portbox.h"
#include "fakes/fakes.h"

#include <gtest/gtest.h>

namespace {

using ports::Answer;

// The first question: Yes, No and Cancel each pick one band directly, unless the number is the
// port confirmed last time (see kSecond).
const std::u16string kFirst =
    u"请选择串口波特率：是，表示“9600,n,8,1”,否，表示“57600,n,8,1”。\r\n取消，表示“115200,n,8,1”。";
// Asked with Yes/No only after Cancel on the first question when the same port number is confirmed
// again.
const std::u16string kSecond = u"请选择串口波特率：是，表示“115200,n,8,1”,否，表示“38400,n,8,1”。\r\n";

class PortBox : public ::testing::Test {
protected:
    void SetUp() override {
        // The ports must exist before load, which opens one, so every test starts with an open
        // port and a locked box.
        t.serial.ports = {1, 2, 3};
        t.load();
    }
    // Clicks the box, replaces its text and presses Enter with the given answers.
    int confirm(const std::u16string &text, const std::vector<Answer> &answers) {
        // The click unlocks the box; without it the key press below is ignored.
        app::Text1_MouseDown(t.f);
        t.f.Text1.Text = text;
        for (auto a : answers)
            t.dialogs.answers.push_back(a);
        // Passed by reference: the handler sets it to 0 when it consumes Enter and leaves 13
        // otherwise, which is what confirm returns.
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
    // The total number of dialogs shown over both confirmations.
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
    // An empty queue means every scripted answer was taken, so no question was skipped.
    EXPECT_TRUE(t.dialogs.answers.empty());
    for (const auto &s : t.dialogs.shown)
        EXPECT_EQ(s.title, u"Skarvel 串口通信");
    EXPECT_TRUE(t.serial.isOpen());
    EXPECT_TRUE(t.f.Text1.Locked);
    // The confirmed number is remembered; the next confirmation of it gets the two-step question
    // path.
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
    // Cancel on the first question gives 115200; Enter is consumed, so the key comes back as 0.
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
    // From "2.7" only the 2 is taken, both as the opened port and as lastcom.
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

// A non-Enter key leaves the key value unchanged but already closes the port, before any number is
// confirmed.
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
    // Enter is not consumed (13 comes back) and no question is asked, yet the port stays closed
    // from the key press.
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
    // Where port 9 comes from here: the COM9 link in the program's folder (the system lists no /dev/ttyS8).
    EXPECT_NE(msg.find(u"中的链接 COM9 所指的设备。"), std::u16string::npos) << fakes::u8(msg);
    EXPECT_EQ(msg.find(u"/dev/ttyS"), std::u16string::npos) << fakes::u8(msg);
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_FALSE(t.f.Text1.Locked);
    // A failed open clears lastcom to 0, which is why the next "9" gets the single first question
    // again.
    EXPECT_EQ(t.f.lastcom, 0);
    // The same number again gets the single first question, not the second one.
    confirm(u"9", {Answer::Cancel, Answer::Ok});
    ASSERT_EQ(t.dialogs.shown.size(), 4u);
    EXPECT_EQ(t.dialogs.shown[2].text, kFirst);
}

TEST_F(PortBox, AnInvalidNumberClosesThePortWithoutAMessage) {
    confirm(u"3", {Answer::Yes});
    confirm(u"-1", {});
    // "-1" produces no question or message, but the port is closed.
    EXPECT_EQ(t.dialogs.shown.size(), 1u); // only the question for port 3
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_FALSE(t.f.Text1.Locked);
}

// A port that exists and does not open says why, as the system told it, and what to do about it.
struct FailureCase {
    const char *label;
    ports::OpenFailure failure;
    std::vector<std::u16string> said;
};

void PrintTo(const FailureCase &c, std::ostream *os) {
    *os << c.label;
}

ports::OpenFailure failure(ports::OpenFailure::Kind kind, std::u16string device) {
    ports::OpenFailure f;
    f.kind = kind;
    f.device = std::move(device);
    return f;
}

class PortBoxFailures : public PortBox, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PortBoxFailures, APortThatDoesNotOpenSaysWhy) {
    const auto &c = GetParam();
    // The fake refuses to open port 3 and reports the case's diagnosis; Yes answers the question
    // and Ok the failure message.
    t.serial.busy = {3};
    t.serial.failures[3] = c.failure;
    confirm(u"3", {Answer::Yes, Answer::Ok});
    ASSERT_EQ(t.dialogs.shown.size(), 2u);
    const std::u16string &msg = t.dialogs.shown[1].text;
    EXPECT_EQ(t.dialogs.shown[1].buttons, ports::Buttons::Ok);
    // Every message starts with the port number and its device; the case's fragments must each
    // appear somewhere after that.
    EXPECT_EQ(msg.rfind(u"串口 3（" + c.failure.device + u"）存在，但打不开：", 0), 0u) << fakes::u8(msg);
    for (const auto &part : c.said)
        EXPECT_NE(msg.find(part), std::u16string::npos) << fakes::u8(part) << "\n" << fakes::u8(msg);
    EXPECT_FALSE(t.serial.isOpen());
    EXPECT_FALSE(t.f.Text1.Locked);
    EXPECT_EQ(t.f.lastcom, 0);
}

// A permission failure on /dev/ttyUSB0 with the file's group, mode and whether that group may read
// and write it.
ports::OpenFailure permission(std::u16string group, unsigned mode, bool groupMayUse) {
    auto f = failure(ports::OpenFailure::Kind::PermissionDenied, u"/dev/ttyUSB0");
    f.group = std::move(group);
    f.mode = mode;
    f.groupMayUse = groupMayUse;
    return f;
}

// A busy failure on /dev/ttyUSB1; an empty holder list means the system named no process.
ports::OpenFailure busyWith(std::vector<ports::OpenFailure::Holder> holders) {
    auto f = failure(ports::OpenFailure::Kind::Busy, u"/dev/ttyUSB1");
    f.holders = std::move(holders);
    return f;
}

// Any other failure carries the system's own reason text, quoted as is in the message.
ports::OpenFailure other(std::u16string reason) {
    auto f = failure(ports::OpenFailure::Kind::Other, u"/dev/ttyUSB2");
    f.reason = std::move(reason);
    return f;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PortBoxFailures,
    ::testing::Values(
        FailureCase{"NotInTheDialoutGroup",
                    permission(u"dialout", 0660, true),
                    {u"当前用户不在这个组中", u"只有 dialout 组的成员才能读写这个串口",
                     u"\r\nsudo usermod -aG dialout $USER", u"注销并重新登录"}},
        FailureCase{
            "NoGroupMayUseIt",
            permission(u"tty", 0, false),
            {u"这个设备的权限是 000（组 tty）", u"ls -l /dev/ttyUSB0", u"sudo chmod 660 /dev/ttyUSB0"}},
        FailureCase{
            "HeldByTwoPrograms",
            busyWith({{812, u"minicom"}, {977, u"skarvel"}}),
            {u"它正被其他程序占用：minicom（进程号 812）、skarvel（进程号 977）。", u"请先关闭该程序"}},
        FailureCase{
            "BusyWithoutAName",
            busyWith({}),
            {u"它正被其他程序占用（系统没有说出是哪个程序，可以用 sudo fuser -v /dev/ttyUSB1 查看）"}},
        FailureCase{"NoSerialDevice",
                    failure(ports::OpenFailure::Kind::NotSerial, u"/dev/null"),
                    {u"/dev/null 不是串口设备", u"中的链接 COM3 所指的设备", u"ln -sfn /dev/ttyUSB0 "}},
        FailureCase{"TheSystemsReason", other(u"Input/output error"), {u"系统报告：Input/output error。"}}),
    [](const auto &p) { return std::string(p.param.label); });

// Confirming the same text again reopens the port with the new answer: No on the first question
// gives 57600.
TEST_F(PortBox, EnterOnTheSameTextReopensWithFreshSettings) {
    confirm(u"1", {Answer::Yes});
    const int opens = t.serial.openCount;
    confirm(u"1", {Answer::No});
    EXPECT_EQ(t.serial.openCount, opens + 1);
    EXPECT_EQ(t.serial.settings.baud, 57600);
}

} // namespace
