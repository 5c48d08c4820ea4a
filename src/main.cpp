#include "qt/Form1Window.h"
#include "qt/QtServices.h"
#include "qt/QuitSignals.h"

#include <QApplication>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

// For the start-up benchmark (SKARVEL_QUIT_WHEN_SHOWN): the program leaves once a widget of its shown window
// has painted and the event loop runs, so the picture is with the display. Before it leaves it writes the
// time of that moment on standard output ("shown" and the steady clock's seconds), so that the benchmark can
// tell the way to the shown window from the way out of the process.
class QuitWhenShown : public QObject {
public:
    using QObject::QObject;
    void eventLoopRuns() {
        m_running = true;
        if (m_painted)
            shownAndQuit();
    }

protected:
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint && !m_painted) {
            m_painted = true;
            if (m_running)
                QTimer::singleShot(0, qApp, [] { shownAndQuit(); });
        }
        return false;
    }

private:
    static void shownAndQuit() {
        const double now =
            std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::printf("shown %.6f\n", now);
        std::fflush(stdout);
        QCoreApplication::quit();
    }

    bool m_painted = false;
    bool m_running = false;
};

} // namespace

int main(int argc, char **argv) {
    qtui::returnFreedMemory();
    QApplication a(argc, argv);
    // Buttons and dialogs in Simplified Chinese, as every text of the program is.
    if (!qtui::installChineseTranslations())
        std::fprintf(stderr,
                     "skarvel: Qt's Chinese translations (qtbase_zh_CN.qm) are not installed; buttons "
                     "and dialogs stay in English\n");
    const std::filesystem::path exeDir = QCoreApplication::applicationDirPath().toStdString();
    // The program's folder holds every data file: the executable's folder, or the one SKARVEL_HOME names.
    const char *home = std::getenv("SKARVEL_HOME");
    qtui::WindowOptions options;
    options.folder = home && *home ? std::filesystem::path(home) : exeDir;
    // SKARVEL_LINKED_PORTS=1: only COMn links in the program's folder are ports (the demo, tests).
    const char *linked = std::getenv("SKARVEL_LINKED_PORTS");
    options.allowSystemDevices = !(linked && std::string(linked) == "1");
    // SIGTERM, SIGINT and SIGHUP close the window as the operator would: the switch at hand is recorded, the
    // page log and the session log are written out and the port is closed. Set up before the window, so that
    // a signal while it starts or ends is not lost either.
    qtui::Form1Window *window = nullptr;
    qtui::QuitSignals quitSignals([&window](int) {
        if (window)
            window->quitFromOutside();
    });
    if (!quitSignals.installed())
        std::fprintf(stderr, "skarvel: SIGTERM, SIGINT and SIGHUP end the program without saving its logs\n");
    if (std::getenv("SKARVEL_QUIT_WHEN_SHOWN")) {
        auto *quit = new QuitWhenShown(&a);
        a.installEventFilter(quit);
        QTimer::singleShot(0, quit, [quit] { quit->eventLoopRuns(); });
    }
    qtui::Form1Window w(options);
    // Another window holds the folder: it was told, and this one does not start.
    if (!w.started())
        return 1;
    window = &w;
    w.show();
    const int result = QApplication::exec();
    // The start-up benchmark measures the way to the shown window, not the way out.
    if (std::getenv("SKARVEL_QUIT_WHEN_SHOWN"))
        std::_Exit(result);
    return result;
}
