// The serial line over a pseudo-terminal: port numbers by COMn links, whole reads, split characters, writes
// that are on the wire when the call returns while the far end reads, and never block when it does not.
#include "qt/QtSerialLine.h"
#include "qt/QtServices.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

class SerialLineTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_folder = std::filesystem::temp_directory_path() / ("skarvel-serial-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        char name[256] = {};
        QVERIFY(::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_slaveName = name;
        std::filesystem::create_symlink(m_slaveName, m_folder / "COM1");
    }
    void cleanup() {
        if (m_master >= 0)
            ::close(m_master);
        ::close(m_slave);
        std::filesystem::remove_all(m_folder);
    }

    void portNumbersResolveThroughLinksOnly() {
        QCOMPARE(QString::fromStdString(qtui::resolvePort(m_folder, 1, false).string()),
                 QString::fromStdString(std::filesystem::canonical(m_slaveName).string()));
        QVERIFY(qtui::resolvePort(m_folder, 2, false).empty());
        QVERIFY(qtui::resolvePort(m_folder, 0, false).empty());
        std::filesystem::create_symlink("/dev/no-such-device", m_folder / "COM3");
        QVERIFY(qtui::resolvePort(m_folder, 3, true).empty()); // a link to a device that is gone
        qtui::QtSerialLine line(m_folder, false, m_clock);
        QCOMPARE(line.open(2, {}), ports::OpenResult::InvalidPort);
        QCOMPARE(line.open(1, {}), ports::OpenResult::Ok);
        QVERIFY(line.isOpen());
    }

    void readTakesEverythingAndKeepsSplitCharactersWhole() {
        qtui::QtSerialLine line(m_folder, false, m_clock);
        QCOMPARE(line.open(1, {115200, 'n', 8, 1}), ports::OpenResult::Ok);
        const std::string big(5000, 'x');
        send(big);
        QTRY_VERIFY_WITH_TIMEOUT(line.pending() >= 5000, 5000);
        QCOMPARE(line.read(0).size(), std::size_t(5000));
        // "中" is three bytes in UTF-8; the first two arrive alone.
        const std::string zhong = "\xe4\xb8\xad";
        send(zhong.substr(0, 2));
        QVERIFY(arrived(2)); // no event loop runs here, so only the read can take them
        QCOMPARE(line.read(0), std::u16string());
        QCOMPARE(waiting(), 0); // taken from the system, held until the character is whole
        send(zhong.substr(2) + "A");
        QTRY_VERIFY_WITH_TIMEOUT(line.pending() == 2, 5000);
        QCOMPARE(line.read(0), std::u16string(u"中A"));
        // A read of at most n characters leaves the rest pending, and the rest is received again without
        // new bytes.
        send("abcdef");
        QTRY_VERIFY_WITH_TIMEOUT(line.pending() == 6, 5000);
        QCoreApplication::processEvents(); // the arrival has been told
        QSignalSpy receivedAgain(&line, &qtui::QtSerialLine::received);
        QCOMPARE(line.read(4), std::u16string(u"abcd"));
        QTRY_COMPARE(receivedAgain.count(), 1);
        QCOMPARE(line.read(0), std::u16string(u"ef"));
        QTest::qWait(20);
        QCOMPARE(receivedAgain.count(), 1); // nothing left: not told again
    }

    // A switch that speaks the Windows code page: its characters show, split across reads and across a
    // bounded read, and the form for the session log gives back every byte; a character cut off by the close
    // is kept as its bytes.
    void codePageCharactersShowAndTheirBytesAreKept() {
        qtui::QtSerialLine line(m_folder, false, m_clock);
        QCOMPARE(line.open(1, {115200, 'n', 8, 1}), ports::OpenResult::Ok);
        // "序列号" in GBK, then "中" in UTF-8, then a byte that is neither; the first byte of 序 arrives
        // alone.
        send("SN\xD0");
        QVERIFY(arrived(3));
        std::u16string received;
        QCOMPARE(line.readReceived(0, received), std::u16string(u"SN"));
        QVERIFY(received.empty()); // nothing but UTF-8 so far: the log takes the text itself
        send("\xF2\xC1\xD0\xBA\xC5\xE4\xB8\xAD\xFF!");
        QTRY_VERIFY_WITH_TIMEOUT(line.pending() == 6, 5000);
        // A bounded read ends after 列: the bytes of what it read, and then of the rest.
        QCOMPARE(line.readReceived(2, received), std::u16string(u"序列"));
        QCOMPARE(received, (std::u16string{0xDCD0, 0xDCF2, 0xDCC1, 0xDCD0}));
        QCOMPARE(line.readReceived(0, received), std::u16string(u"号中\uFFFD!"));
        QCOMPARE(received, (std::u16string{0xDCBA, 0xDCC5, u'中', 0xDCFF, u'!'}));
        // Half of a character when the line closes: flushed as its bytes.
        send("ok\xE4");
        QVERIFY(arrived(3));
        QCOMPARE(line.read(0), std::u16string(u"ok"));
        line.flushHeld();
        QCOMPARE(line.readReceived(0, received), std::u16string(u"\uFFFD"));
        QCOMPARE(received, std::u16string(1, char16_t(0xDCE4)));
    }

    void writeIsOnTheWireWhenItReturnsAndResetDropsNothing() {
        qtui::QtSerialLine line(m_folder, false, m_clock);
        QCOMPARE(line.open(1, {}), ports::OpenResult::Ok);
        line.write(u"show 中");
        line.resetOutput();
        char buf[64] = {};
        const ssize_t n = ::read(m_master, buf, sizeof buf); // no event loop ran since the write
        QCOMPARE(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
                 std::string("show \xe4\xb8\xad"));
        line.close();
        line.write(u"after close"); // skipped, not a crash
        QVERIFY(::read(m_master, buf, sizeof buf) <= 0);
    }

    // A far end that takes nothing: a write returns at once, the line keeps what the system would not take
    // and counts as stalled after a second, the watcher hears exactly what went out (whole characters), and
    // what waits goes once the far end reads, or is dropped without cutting a character in two.
    void aWriteNeverBlocksAndWhatWaitsGoesLaterOrIsDropped() {
        qtui::QtSerialLine line(m_folder, false, m_clock);
        std::u16string told;
        line.watchOutput([&](std::u16string_view t) { told += t; }, [](int) {});
        QCOMPARE(line.open(1, {}), ports::OpenResult::Ok);
        std::u16string text;
        for (int i = 0; i < 4000; ++i)
            text += u"中文ab"; // 32000 bytes: more than the pseudo-terminal holds
        for (int round = 0; round < 2; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            line.write(text);
            QVERIFY(std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(100));
            QVERIFY(line.waiting() > 0);
            QCOMPARE(told.size() + line.waiting(), text.size());
            QVERIFY(!line.stalled());
            QTRY_VERIFY_WITH_TIMEOUT(line.stalled(), 3000);
            QVERIFY(!line.broken());
            if (round == 0) {
                // The far end reads: everything goes, in order.
                std::string read;
                QTRY_VERIFY_WITH_TIMEOUT((read += drain(), line.waiting() == 0), 5000);
                read += drain();
                QCOMPARE(told, text);
                QCOMPARE(read, toUtf8(text));
                QVERIFY(!line.stalled());
                told.clear();
            } else {
                const std::size_t waited = line.waiting();
                const std::size_t dropped = line.dropWaiting();
                QVERIFY(dropped > 0);
                QCOMPARE(dropped, waited - line.waiting());
                QTRY_VERIFY_WITH_TIMEOUT((m_read += drain(), line.waiting() == 0), 5000);
                m_read += drain();
                QCOMPARE(m_read, toUtf8(told)); // what went out is what was told, whole characters only
                QVERIFY(told.size() < text.size());
            }
        }
        // A write into a line whose far end went away breaks it; nothing more goes out or is told.
        ::close(m_master);
        m_master = -1;
        const std::size_t before = told.size();
        line.write(u"after");
        QVERIFY(line.broken());
        QCOMPARE(told.size(), before);
        QCOMPARE(line.waiting(), std::size_t(0));
    }

    // A line fed in small pieces while the receiver, like the window, answers each notification later with a
    // wait and one read of everything: reads that take bytes before the port's own notification ran must
    // never silence the line.
    void aSteadilyFedLineIsToldOfEveryArrival() {
        qtui::QtSerialLine line(m_folder, false, m_clock);
        QCOMPARE(line.open(1, {}), ports::OpenResult::Ok);
        std::string got;
        bool queued = false;
        connect(&line, &qtui::QtSerialLine::received, this, [&] {
            if (std::exchange(queued, true))
                return;
            QTimer::singleShot(0, this, [&] {
                queued = false;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                if (line.pending() > 0)
                    for (char16_t c : line.read(0))
                        got.push_back(static_cast<char>(c));
            });
        });
        const std::string piece(58, 'x');
        const int pieces = 400; // two seconds at 115200 baud
        std::thread feeder([&] {
            for (int i = 0; i < pieces; ++i) {
                send(piece);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        const std::size_t want = piece.size() * pieces;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (got.size() < want && std::chrono::steady_clock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        feeder.join();
        QCOMPARE(got.size(), want);
    }

    // The window's clock keeps a wait and sleeps it only when the line is used: the line sees every wait
    // over, while waits with nothing between them cost one sleep.
    void keptWaitsAreOverBeforeTheLineIsUsed() {
        qtui::SteadyClock clock;
        qtui::QtSerialLine line(m_folder, false, clock);
        QCOMPARE(line.open(1, {}), ports::OpenResult::Ok);
        using namespace std::chrono;
        const auto realNow = [] { return duration<double>(steady_clock::now().time_since_epoch()).count(); };
        const double t0 = clock.now();
        clock.waitUntil(t0 + 0.06);
        const double end = clock.now() + 0.06;
        clock.waitUntil(end);
        QVERIFY(clock.now() >= end); // counted at once
        QVERIFY(end >= t0 + 0.119);
        send("late");
        QVERIFY(arrived(4));
        QCOMPARE(line.read(0), std::u16string(u"late")); // a read is a use: the waits are over
        QVERIFY(realNow() >= end);
        clock.waitUntil(clock.now() + 0.05);
        const double beforeWrite = clock.now();
        line.write(u"x");
        QVERIFY(realNow() >= beforeWrite);
        char c = 0;
        QCOMPARE(::read(m_master, &c, 1), ssize_t(1));
        QCOMPARE(c, 'x');
    }

private:
    // Everything the far end can read now.
    std::string drain() const {
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = ::read(m_master, buf, sizeof buf)) > 0;)
            got.append(buf, static_cast<std::size_t>(n));
        return got;
    }
    static std::string toUtf8(const std::u16string &text) {
        return QString::fromStdU16String(text).toStdString();
    }
    std::string m_read;
    // Bytes the operating system holds for the program's side of the line.
    int waiting() const {
        int n = 0;
        ::ioctl(m_slave, FIONREAD, &n);
        return n;
    }
    // Waits, without running the event loop, until the system holds n bytes for the program's side.
    bool arrived(int n) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (waiting() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return waiting() == n;
    }
    void send(const std::string &bytes) {
        QCOMPARE(::write(m_master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    std::filesystem::path m_folder;
    qtui::SteadyClock m_clock; // the lines' pacer
    std::string m_slaveName;
    int m_master = -1;
    int m_slave = -1;
};

QTEST_MAIN(SerialLineTest)
#include "serial_line_test.moc"
