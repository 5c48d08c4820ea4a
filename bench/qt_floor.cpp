// The floor under the program's start-up: a minimal Qt Widgets program (one window holding one label, the
// size of the program's window, the default font) started the way bench_foundation starts the program. It
// leaves once its window has painted and the event loop runs, writing "shown" and the steady clock's seconds
// on standard output first, as the program does under SKARVEL_QUIT_WHEN_SHOWN.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

void shownAndQuit() {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    std::printf("shown %.6f\n", now);
    std::fflush(stdout);
    std::_Exit(0);
}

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
    bool m_painted = false;
    bool m_running = false;
};

} // namespace

int main(int argc, char **argv) {
    QApplication a(argc, argv);
    auto *quit = new QuitWhenShown(&a);
    a.installEventFilter(quit);
    QTimer::singleShot(0, quit, [quit] { quit->eventLoopRuns(); });
    QWidget window;
    window.resize(971, 574);
    auto *label = new QLabel(QStringLiteral("Skarvel"), &window);
    label->move(20, 20);
    window.show();
    return QApplication::exec();
}
