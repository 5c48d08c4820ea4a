// SIGTERM, SIGINT and SIGHUP (a shutdown, Ctrl+C in the terminal that started the program, that terminal
// closed) become a normal quit through the event loop instead of killing the program where it stands: the
// signal handler only writes the signal's number to a socket pair, and a notifier on the other end calls the
// window on its own thread.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace qtui {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // `quit` runs on the thread that made this object, once for each signal received. One at a time.
    explicit QuitSignals(std::function<void(int signal)> quit, QObject *parent = nullptr);
    // The signals' default actions return.
    ~QuitSignals() override;
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;
    // False when the socket pair or a handler could not be set up (the signals then act as by default).
    bool installed() const { return m_installed; }

private:
    void readSignals();

    std::function<void(int)> m_quit;
    int m_fds[2] = {-1, -1};
    QSocketNotifier *m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace qtui
