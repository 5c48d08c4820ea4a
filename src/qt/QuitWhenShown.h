#pragma once

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace qtui {

// For the start-up benchmark: the application leaves once a widget of its shown window has painted and the
// event loop runs, so the picture is with the display. Before it leaves it writes the time of that moment on
// standard output ("shown" and the steady clock's seconds), so that the benchmark can tell the way to the
// shown window from the way out of the process. Made before the window; the application owns it.
class QuitWhenShown : public QObject {
public:
    explicit QuitWhenShown(QApplication &app) : QObject(&app) {
        app.installEventFilter(this);
        QTimer::singleShot(0, this, [this] { eventLoopRuns(); });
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
    void eventLoopRuns() {
        m_running = true;
        if (m_painted)
            shownAndQuit();
    }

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

} // namespace qtui
