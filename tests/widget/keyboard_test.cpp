// Real key events in both consoles reach exactly their handlers, once, and so does what arrives on the line;
// Tab and the arrow keys stay with the console; Ctrl+F hands the keyboard from one console to the other; the
// pane does not wrap.
#include "app/startup.h"
#include "fakes/fakes.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"

#include "program_folder.h"
#include <QClipboard>
#include <QScrollBar>

#include <memory>

#include <QTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dialogs = std::make_unique<fakes::FakeDialogs>();
        m_clock = std::make_unique<fakes::VirtualClock>();
        m_port = std::make_unique<ProgramFolder>("keys");
        m_folder = m_port->path();
        m_master = m_port->master();
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
        m_program = std::make_unique<qtui::Program>(
            qtui::WindowOptions{m_folder, false, m_dialogs.get(), m_clock.get()});
        m_w = &m_program->window();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w));
        m_w->activateWindow();
        m_w->surface()->setFocus();
        QVERIFY(f().MSComm1.PortOpen());
        QVERIFY(f().Me.KeyPreview);
    }
    void cleanup() {
        m_program.reset();
        m_w = nullptr;
        m_port.reset();
    }

    void formConsoleCollectsEchoesAndSendsEachKeyOnce() {
        QTest::keyClicks(m_w->surface(), QStringLiteral("a(&"));
        QCOMPARE(f().ib, 3.0);
        QCOMPARE(f().keyline[2], std::u16string(u"&"));
        QVERIFY(!f().recall); // "(" and "&" are no arrow keys
        QCOMPARE(f().Label2.Caption, std::u16string(u"a(&"));
        QCOMPARE(m_w->surface()->drawnText(), QStringLiteral("a(&"));
        QCOMPARE(wire(), std::string());
        QTest::keyClick(m_w->surface(), Qt::Key_Return);
        QCOMPARE(wire(), std::string("a(&\r"));
    }

    void controlKeysGoOutAtOnceAndTheirCharacterIsCollected() {
        QTest::keyClick(m_w->surface(), Qt::Key_B, Qt::ControlModifier);
        QCOMPARE(wire(), std::string("\x02"));
        QCOMPARE(f().keyline[0], std::u16string(u"\x02"));
        QTest::keyClick(m_w->surface(), Qt::Key_Escape);
        QCOMPARE(wire(), std::string("\x1b"));
        QCOMPARE(f().ib, 2.0);
    }

    void portBoxKeysPassThroughTheFormConsoleFirst() {
        QTest::keyClicks(m_w->text1(), QStringLiteral("7"));
        QCOMPARE(f().keyline[0], std::u16string(u"7"));
        QCOMPARE(f().ib, 1.0);
    }

    void tabCompletesWithoutMovingTheFocus() {
        m_w->runHandler([&] { f().Label2.Caption = u"boot\r\nsw#sh"; });
        QTest::keyClick(m_w->surface(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(m_w->surface()));
        QCOMPARE(wire(), std::string("sh\t\t\r"));
        QVERIFY(!f().outs);
        QVERIFY(f().tabcr);
    }

    // A key its key-down handler cancelled sends and collects nothing more: every paste ends with its CR.
    void everyPasteInEitherConsoleEndsWithItsCr() {
        for (QWidget *console :
             {static_cast<QWidget *>(m_w->surface()), static_cast<QWidget *>(m_w->pane(1).widget())}) {
            if (console != m_w->surface()) {
                QTest::keyClick(m_w->surface(), Qt::Key_F, Qt::ControlModifier);
                QCOMPARE(QApplication::focusWidget(), console);
            }
            for (int paste = 0; paste < 2; ++paste) {
                QGuiApplication::clipboard()->setText(QStringLiteral("show clock"));
                QTest::keyClick(console, Qt::Key_V, Qt::ControlModifier);
                QCOMPARE(wire(), std::string("show clock\r"));
                QCOMPARE(f().ib, 0.0);
                QVERIFY(f().keyline[0].empty());
            }
        }
        // Tab and Up, cancelled by their key-down, collect nothing either.
        QTest::keyClick(m_w->pane(1).widget(), Qt::Key_Up);
        QTest::keyClick(m_w->pane(1).widget(), Qt::Key_Tab);
        QCOMPARE(f().ib, 0.0);
    }

    void ctrlFSwitchesToThePaneConsoleAndBack() {
        qtui::PaneView *pane = m_w->pane(1).widget();
        QTest::keyClick(m_w->surface(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!f().Me.KeyPreview);
        QVERIFY(pane->isVisible());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pane));
        QCOMPARE(f().ib, 0.0); // Chr(6) reached neither console

        // The pane console: collected without an echo on the surface or in the pane.
        const QString drawn = m_w->surface()->drawnText();
        QTest::keyClicks(pane, QStringLiteral("xy"));
        QCOMPARE(f().ib, 2.0);
        QCOMPARE(f().keyline[1], std::u16string(u"y"));
        QCOMPARE(f().Label2.Caption, std::u16string());
        QCOMPARE(m_w->surface()->drawnText(), drawn);
        QCOMPARE(m_w->pane(1).text(), std::u16string());
        // Tab and Up are the console's: the focus and the caret stay.
        m_w->runHandler([&] { f().RichTextBox1.setText(u"line1\r\nline2"); });
        pane->setSelection(12, 12);
        QTest::keyClick(pane, Qt::Key_Up);
        QCOMPARE(pane->cursorPosition(), std::size_t(12));
        QVERIFY(f().recall);
        QTest::keyClick(pane, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(pane));
        QVERIFY(f().tabcr);

        // Back to the form console, which waits for a click before it takes keys again.
        QTest::keyClick(pane, Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!pane->isVisible());
        QVERIFY(!f().Me.KeyPreview);
        const double ib = f().ib;
        QTest::keyClicks(m_w->surface(), QStringLiteral("zz"));
        QCOMPARE(f().ib, ib);
        m_w->runHandler([&] { f().Me.KeyPreview = true; });
        QTest::keyClicks(m_w->surface(), QStringLiteral("z"));
        QCOMPARE(f().ib, ib + 1);
    }

    // What arrives is handled by one receive event, however many notices tell of it: the event's pacing
    // wait is taken once, and the window is not held for a second wait that finds nothing.
    void anArrivalIsOneReceiveEvent() {
        QTest::qWait(100); // the start's own events are over
        const std::size_t before = m_clock->waits.size();
        const std::string line = "echo\r\n";
        QCOMPARE(::write(m_master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        QTRY_VERIFY(m_w->surface()->drawnText().contains(QStringLiteral("echo")));
        QTest::qWait(200);
        QCOMPARE(m_clock->waits.size() - before, std::size_t(1));
        QCOMPARE(m_clock->waits.back(), f().hold * 2 * 0.02);
    }

    void thePaneDoesNotWrap() {
        qtui::PaneView *pane = m_w->pane(1).widget();
        QVERIFY(!pane->wordWrap());
        m_w->runHandler([&] {
            f().RichTextBox1.setVisible(true);
            f().RichTextBox1.setText(std::u16string(2000, u'w'));
        });
        QCOMPARE(pane->lineCount(), std::size_t(1));
        QCOMPARE(pane->verticalScrollBar()->maximum(), 0); // one row
        QVERIFY(pane->horizontalScrollBar()->maximum() > 0);
        // The end of the line can be scrolled into view.
        pane->horizontalScrollBar()->setValue(pane->horizontalScrollBar()->maximum());
        QVERIFY(pane->viewport()->rect().contains(pane->positionRect(2000).center()));
    }

private:
    app::Form1 &f() { return m_w->form(); }
    // What the window wrote to the line since the last look.
    std::string wire() {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    std::unique_ptr<fakes::FakeDialogs> m_dialogs;
    std::unique_ptr<fakes::VirtualClock> m_clock;
    std::filesystem::path m_folder;
    std::unique_ptr<ProgramFolder> m_port;
    int m_master = -1;
    std::unique_ptr<qtui::Program> m_program;
    qtui::Form1Window *m_w = nullptr;
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
