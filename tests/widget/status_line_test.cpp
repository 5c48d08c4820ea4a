// The status line of the real window, driven over a pseudo-terminal through each stage of the upgrade and of
// MAC mode: it follows every change as the handler that made it ends, shows the script line being sent while
// a handler sends it, and the abort key and button hand back to manual control at once, sending nothing.
#include "fakes/fakes.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"

#include "program_folder.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

// Records what the procedures' label showed each time it was painted.
class PaintSpy : public QObject {
public:
    explicit PaintSpy(QLabel *label) : m_label(label) { label->installEventFilter(this); }
    QStringList painted;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint)
            painted << m_label->text();
        return false;
    }

private:
    QLabel *m_label;
};

} // namespace

class StatusLineTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_port = std::make_unique<ProgramFolder>("status");
        ::fcntl(m_port->master(), F_SETFL, ::fcntl(m_port->master(), F_GETFL) | O_NONBLOCK);
        m_dialogs = std::make_unique<fakes::FakeDialogs>();
        m_program = std::make_unique<qtui::Program>(
            qtui::WindowOptions{m_port->path(), false, m_dialogs.get(), nullptr});
        m_w = &m_program->window();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w));
        QVERIFY(m_w->form().MSComm1.PortOpen());
    }
    void cleanup() {
        m_program.reset();
        m_w = nullptr;
        m_dialogs.reset();
        m_port.reset();
    }

    void followsTheUpgradeStageByStageAndF12AbortsSendingNothing() {
        QCOMPARE(procedures(), QString());
        QVERIFY(m_w->statusPort()->text().startsWith(QStringLiteral("串口 1 已打开 9600,n,8,1")));
        QVERIFY(!m_w->abortButton()->isVisible());
        // Each status line is below the terminal, not over it.
        QVERIFY(m_w->statusBar()->geometry().top() >= m_w->centralWidget()->geometry().bottom());

        QTest::mouseClick(m_w->option2(), Qt::LeftButton);
        QVERIFY(m_w->form().ctrlb);
        QVERIFY(procedures().contains(QStringLiteral("自动升级：等待启动提示 BIOS BOOTING")));
        QVERIFY(m_w->abortButton()->isVisible());

        switchPrints("BIOS BOOTING[Ctrl+B Enter BIOS]... 3");
        QTRY_VERIFY(
            procedures().contains(QStringLiteral("已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 BIOS.txt")));

        // 200 ms per script line: the status line shows the line being sent while the handler sends.
        m_w->form().hold = 10;
        PaintSpy spy(m_w->statusProcedures());
        switchPrints("[Skarvel-BIOS: Boot]: ");
        QTRY_VERIFY(procedures().contains(QStringLiteral("已发送 BIOS.txt，等待 BIOS 升级成功提示")));
        QVERIFY(procedures().contains(QStringLiteral("看门狗还剩 121 秒")));
        QVERIFY2(spy.painted.filter(QStringLiteral("正在发送 BIOS.txt 第 2 行，共 4 行")).size() >= 1,
                 qPrintable(spy.painted.join(QLatin1Char('\n'))));
        m_w->form().hold = 1;

        switchPrints("\r\nBIOS upgrade successfully done!\r\n");
        QTRY_VERIFY(procedures().contains(QStringLiteral("BIOS 升级完毕，等待交换机重启的启动提示")));
        switchPrints("BIOS BOOTING[Ctrl+B Enter BIOS]... 3");
        QTRY_VERIFY(procedures().contains(QStringLiteral("以发送 OS.txt")));
        switchPrints("[Skarvel-BIOS: Boot]: ");
        QTRY_VERIFY(procedures().contains(QStringLiteral("已发送 OS.txt，等待 OS 升级成功提示")));

        const std::string before = farEndReads();
        QTest::keyClick(m_w, Qt::Key_F12);
        QVERIFY(!m_w->form().ctrlb);
        QCOMPARE(m_w->option2()->text(), QStringLiteral("人"));
        QVERIFY(!m_w->abortButton()->isVisible());
        const QString aborted = QStringLiteral("已中止：自动升级（已发送 OS.txt，等待 OS "
                                               "升级成功提示）。已转为人工控制，没有发送任何内容。");
        QCOMPARE(m_w->label1()->text(), aborted);
        // The status line keeps what was interrupted until the next procedure starts.
        QCOMPARE(procedures(), aborted);
        QVERIFY(!m_w->form().timers.enabled(ports::TimerId::Timer3));
        QTest::qWait(100);
        QCOMPARE(farEndReads(), before);
        QVERIFY(before.find("upgrade system") != std::string::npos);
        QVERIFY(m_dialogs->shown.empty());
    }

    void followsMacModeAndTheButtonAbortsAnUnconfirmedRowThatCountsWhenConfirmedLater() {
        QTest::mouseClick(m_w->option2(), Qt::LeftButton);
        QTest::keyClick(m_w->surface(), Qt::Key_Escape); // MAC mode: the list is loaded
        QVERIFY(m_w->form().ctrlc);
        QVERIFY2(
            procedures().contains(QStringLiteral("MAC 写入：第 1 行，共 5 行，下一个地址 00-1a-2b-3c-4d-01；"
                                                 "等待下一台交换机的启动提示")),
            qPrintable(procedures()));
        switchPrints("BIOS BOOTING[Ctrl+B Enter BIOS]... 3");
        QTRY_VERIFY(
            procedures().contains(QStringLiteral("已按 Ctrl+B，等待 BIOS 提示 Boot]: 以发送 MAC 命令")));
        switchPrints("[Skarvel-BIOS: Boot]: ");
        QTRY_VERIFY(procedures().contains(QStringLiteral("已发送 MAC 命令，等待交换机确认")));
        QTRY_VERIFY(farEndReads().find("m 00-1a-2b-3c-4d-01\r\n") != std::string::npos);

        QTest::mouseClick(m_w->abortButton(), Qt::LeftButton);
        QVERIFY(!m_w->form().ctrlb && !m_w->form().ctrlc);
        QCOMPARE(m_w->form().macna, 0.0);
        QVERIFY2(m_w->label1()->text().contains(QStringLiteral(
                     "MAC 写入（第 1 "
                     "行：命令已发送（00-1a-2b-3c-4d-01）但未确认，没有计数；交换机之后确认时仍会计入）")),
                 qPrintable(m_w->label1()->text()));
        // Seen on the status line too (the status label lies under the MAC list), beside the command that
        // still awaits its confirmation.
        QVERIFY2(procedures().contains(m_w->label1()->text()), qPrintable(procedures()));
        QTest::mouseClick(m_w->option2(), Qt::LeftButton);
        QVERIFY(procedures().contains(QStringLiteral("机器控制 · 自动升级：")));
        QTest::mouseClick(m_w->option2(), Qt::LeftButton);
        // The switch holds the address: its confirmation arriving now counts for the row its command carried.
        switchPrints("00:1a:2b:3c:4d:01\r\nOK\r\n");
        QTRY_COMPARE(m_w->form().macna, 1.0);
        QVERIFY(std::filesystem::exists(m_port->path() / "macnamac.txt"));
        QVERIFY(m_w->focusWidget() != m_w->abortButton());
    }

private:
    QString procedures() const { return m_w->statusProcedures()->text(); }
    void switchPrints(const std::string &text) {
        QCOMPARE(::write(m_port->master(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Everything the window wrote so far.
    std::string farEndReads() {
        char buf[4096];
        for (ssize_t n; (n = ::read(m_port->master(), buf, sizeof buf)) > 0;)
            m_read.append(buf, static_cast<std::size_t>(n));
        return m_read;
    }
    std::string m_read;

    std::unique_ptr<ProgramFolder> m_port;
    std::unique_ptr<fakes::FakeDialogs> m_dialogs;
    std::unique_ptr<qtui::Program> m_program;
    qtui::Form1Window *m_w = nullptr;
};

QTEST_MAIN(StatusLineTest)
#include "status_line_test.moc"
