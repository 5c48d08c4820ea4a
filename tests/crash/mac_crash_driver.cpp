// The program as a MAC-writing station, for the crash test: the real window on the program folder given as
// the only argument, switched to machine control and MAC mode through the real behaviours (the mode button's
// release and the MAC-mode key), then left to run until it is killed. Message boxes are answered with their
// default button and written to stderr.
#include "app/Form1.h"
#include "legacy/text.h"
#include "qt/Form1Window.h"
#include "receive/mac.h"
#include "tools/modes.h"

#include <QApplication>

#include <cstdio>

namespace {

class AnsweringDialogs : public ports::Dialogs {
public:
    ports::Answer msgBox(const std::u16string &text, ports::Buttons b, const std::u16string &,
                         ports::Default) override {
        std::fprintf(stderr, "box: %s\n", legacy::toUtf8(text).c_str());
        return b == ports::Buttons::Ok      ? ports::Answer::Ok
               : b == ports::Buttons::YesNo ? ports::Answer::No
                                            : ports::Answer::Cancel;
    }
    std::u16string openFile(const std::u16string &) override { return {}; }
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mac_crash_driver PROGRAM_FOLDER\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    AnsweringDialogs dialogs;
    qtui::WindowOptions options;
    options.folder = argv[1];
    options.allowSystemDevices = false;
    options.dialogs = &dialogs;
    qtui::Form1Window window(options);
    app::Form1 &f = window.form();
    if (!window.started()) {
        std::fprintf(stderr, "the program folder is held by another instance\n");
        return 5;
    }
    if (!f.MSComm1.PortOpen()) {
        std::fprintf(stderr, "port 1 did not open\n");
        return 3;
    }
    window.runHandler([&] { tools::Option2_MouseUp(f); });
    window.runHandler([&] { receive::macModeKey(f); });
    if (!f.ctrlb || !f.ctrlc) {
        std::fprintf(stderr, "MAC mode did not start\n");
        return 4;
    }
    std::fprintf(stderr, "MAC mode at row %.0f\n", f.macna);
    return QApplication::exec();
}
