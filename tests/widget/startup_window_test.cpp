// The window as it comes up: caption, form console, locked port box; drawn text survives repaints.
#include "app/startup.h"
#include "input/printboy.h"
#include "qt/Form1Window.h"

#include <QImage>
#include <QTest>

#include <pty.h>
#include <unistd.h>

class StartupWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_folder = std::filesystem::temp_directory_path() / ("skarvel-widget-" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
        app::seedFolder(SKARVEL_SOURCE_DIR "/data", m_folder);
        char name[256] = {};
        QVERIFY(::openpty(&m_master, &m_slave, name, nullptr, nullptr) == 0);
        std::filesystem::remove(m_folder / "COM1");
        std::filesystem::create_symlink(name, m_folder / "COM1");
    }
    void cleanup() {
        ::close(m_master);
        ::close(m_slave);
        std::filesystem::remove_all(m_folder);
    }

    void comesUpInTheFormConsoleWithThePortOpen() {
        qtui::Form1Window w({m_folder, false, nullptr, nullptr});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.windowTitle(), QStringLiteral("Skarvel  @ 串口通信 V2021  "));
        QVERIFY(!w.pane(1).widget()->isVisible());
        QVERIFY(w.text1()->isReadOnly());
        QCOMPARE(w.text1()->text(), QStringLiteral("1"));
        QVERIFY(w.form().MSComm1.PortOpen());
        QVERIFY(w.form().Me.KeyPreview);
        QCOMPARE(w.option2()->text(), QStringLiteral("人"));
        QCOMPARE(w.option1(3)->text(), QStringLiteral("定时输入"));
        QVERIFY(!w.option2()->isChecked());
    }

    void drawnTextSurvivesRepaints() {
        qtui::Form1Window w({m_folder, false, nullptr, nullptr});
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.runHandler([&] { w.form().surface.cls(); });
        const QImage before = w.surface()->grab().toImage();
        w.runHandler([&] { input::printboy(w.form(), u"Switch# show version"); });
        QCOMPARE(w.surface()->drawnText(), QStringLiteral("Switch# show version"));
        const QImage first = w.surface()->grab().toImage();
        QVERIFY(first != before);
        w.surface()->repaint();
        QCOMPARE(w.surface()->grab().toImage(), first);
        w.runHandler([&] { w.form().surface.cls(); });
        QCOMPARE(w.surface()->grab().toImage(), before);
    }

private:
    std::filesystem::path m_folder;
    int m_master = -1;
    int m_slave = -1;
};

QTEST_MAIN(StartupWindowTest)
#include "startup_window_test.moc"
