#include "qt/Form1Window.h"
#include "qt/Program.h"
#include "qt/QtServices.h"
#include "qt/QuitSignals.h"
#include "qt/QuitWhenShown.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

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
    bool quitWhileStarting = false;
    qtui::QuitSignals quitSignals([&window, &quitWhileStarting](int) {
        if (window) {
            window->quitFromOutside();
            return;
        }
        // A box shown while the window starts closes as its safe answer; the window then closes as it would
        // when shown.
        quitWhileStarting = true;
        qtui::endDialogs();
    });
    if (!quitSignals.installed())
        std::fprintf(stderr, "skarvel: SIGTERM, SIGINT and SIGHUP end the program without saving its logs\n");
    // For the start-up benchmark: the program leaves at its first shown picture.
    if (std::getenv("SKARVEL_QUIT_WHEN_SHOWN"))
        new qtui::QuitWhenShown(a);
    qtui::Program program(options);
    // Another window holds the folder: it was told, and this one does not start.
    if (!program.started())
        return 1;
    qtui::Form1Window &w = program.window();
    window = &w;
    if (quitWhileStarting) {
        w.close();
        return 0;
    }
    w.show();
    const int result = QApplication::exec();
    // The start-up benchmark measures the way to the shown window, not the way out.
    if (std::getenv("SKARVEL_QUIT_WHEN_SHOWN"))
        std::_Exit(result);
    return result;
}
