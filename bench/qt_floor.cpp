// The floor under the program's start-up: a minimal Qt Widgets program (one window holding one label, the
// size of the program's window, the default font) started the way bench_foundation starts the program. It
// leaves once its window has painted and the event loop runs, writing "shown" and the steady clock's seconds
// on standard output first, as the program does under SKARVEL_QUIT_WHEN_SHOWN.
#include "qt/QuitWhenShown.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstdlib>

int main(int argc, char **argv) {
    QApplication a(argc, argv);
    new qtui::QuitWhenShown(a);
    QWidget window;
    window.resize(971, 574);
    auto *label = new QLabel(QStringLiteral("Skarvel"), &window);
    label->move(20, 20);
    window.show();
    const int result = QApplication::exec();
    // The way to the shown window is measured, not the way out.
    std::_Exit(result);
}
