// The window as it comes up: caption, form console, locked port box; drawn text survives repaints.
#include "app/startup.h"
#include "input/printboy.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"

#include "program_folder.h"
#include <QImage>
#include <QWindow>

#include <memory>

#include <QTest>

#include <unistd.h>

// Each test builds its own Program over a fresh ProgramFolder, whose COM1 link leads to a
// pseudo-terminal, so port 1 opens without hardware.
class StartupWindowTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before every test slot, so each test gets a new folder; m_folder keeps the path for the
    // Program options.
    void init() {
        m_port = std::make_unique<ProgramFolder>("widget");
        m_folder = m_port->path();
    }
    // Resetting closes both pseudo-terminal ends and removes the folder before the next init makes
    // one under the same process-id name.
    void cleanup() { m_port.reset(); }

    void comesUpInTheFormConsoleWithThePortOpen() {
        qtui::Program program({m_folder, false, nullptr, nullptr});
        qtui::Form1Window &w = program.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Skarvel  @ 串口通信 V2021  "));
        QVERIFY(!w.pane(1).widget()->isVisible());
        QVERIFY(w.text1()->isReadOnly());
        QCOMPARE(w.text1()->text(), QStringLiteral("1"));
        // Port 1 is open at start-up only because the folder's COM1 link resolves to the
        // pseudo-terminal.
        QVERIFY(w.form().MSComm1.PortOpen());
        QVERIFY(w.form().Me.KeyPreview);
        QCOMPARE(w.option2()->text(), QStringLiteral("人"));
        QCOMPARE(w.option1(3)->text(), QStringLiteral("定时输入"));
        QVERIFY(!w.option2()->isChecked());
    }

    // Start-up places the pane by the window's outer size (frame included), as every later resize does.
    void startUpPlacesThePaneByTheOuterSize() {
        qtui::Program program({m_folder, false, nullptr, nullptr});
        qtui::Form1Window &w = program.window();
        // Creates the native window without showing it, so frameMargins can report the platform's
        // frame.
        w.winId();
        const QMargins frame = w.windowHandle()->frameMargins();
        QVERIFY(frame.left() + frame.right() > 0); // the platform frames its windows
        // Pixels times 15 give the form's units: a 640-pixel client with 4-pixel side frames gives
        // 648 × 15 = 9720.
        const double outerWidth = (w.geometry().width() + frame.left() + frame.right()) * 15.0;
        const double outerHeight = (w.geometry().height() + frame.top() + frame.bottom()) * 15.0;
        const ports::Rect r = w.form().RichTextBox1.geometry();
        // Exact equality holds only if the pane was sized from the outer width, not the client
        // width.
        QCOMPARE(r.width, 0.85 * outerWidth);
        QCOMPARE(r.height, 0.8 * outerHeight);
        QCOMPARE(w.form().Text1.Left, outerWidth - 1.6 * w.form().Text1.Width);
    }

    void drawnTextSurvivesRepaints() {
        qtui::Program program({m_folder, false, nullptr, nullptr});
        qtui::Form1Window &w = program.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Drawing goes through runHandler, as a form event would; clearing first gives a blank
        // image to compare against.
        w.runHandler([&] { w.form().surface.cls(); });
        const QImage before = w.surface()->grab().toImage();
        w.runHandler([&] { input::printboy(w.form(), u"Switch# show version"); });
        QCOMPARE(w.surface()->drawnText(), QStringLiteral("Switch# show version"));
        const QImage first = w.surface()->grab().toImage();
        QVERIFY(first != before);
        w.surface()->repaint();
        // A forced repaint must redraw the kept text into an identical image.
        QCOMPARE(w.surface()->grab().toImage(), first);
        w.runHandler([&] { w.form().surface.cls(); });
        // cls also clears the kept text, so the surface returns to the blank image.
        QCOMPARE(w.surface()->grab().toImage(), before);
    }

private:
    std::filesystem::path m_folder;
    std::unique_ptr<ProgramFolder> m_port;
};

QTEST_MAIN(StartupWindowTest)
#include "startup_window_test.moc"
