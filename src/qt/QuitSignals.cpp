/*
 * A handler for these three signals writes one byte per signal into a non-blocking socket pair,
 * and a notifier on the other end runs readSignals on this object's thread. The constructor sets
 * things up in this order: the socket, the global write end, the notifier, then the handlers. The
 * destructor works backwards, so no handler is left writing to a closed descriptor.
 */
#include "qt/QuitSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qtui {

namespace {

constexpr std::array kSignals{SIGTERM, SIGINT, SIGHUP};

// The write end of the socket pair, for the handler.
volatile std::sig_atomic_t g_writeFd = -1;

extern "C" void onQuitSignal(int signal) {
    // write() may change errno, and the interrupted code may be about to read errno, so its value
    // is put back afterwards.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Nothing but write(): a full socket (signals faster than the window reads them) loses only repeats.
    [[maybe_unused]] const auto n = ::write(g_writeFd, &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(std::function<void(int)> quit, QObject *parent)
    : QObject(parent), m_quit(std::move(quit)) {
    // If this fails, no handler is installed and m_installed stays false, so the signals keep
    // their default action. Non-blocking keeps the handler from stalling on a full socket and lets
    // readSignals stop once the socket is drained.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, m_fds) != 0)
        return;
    // The write end is published before any handler is installed, so an installed handler never
    // writes to -1.
    g_writeFd = m_fds[1];
    m_notifier = new QSocketNotifier(m_fds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSignals(); });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // m_installed starts out true and any failing sigaction turns it false. sigaction is on the
    // left of the &&, so it still runs for every signal after an earlier failure.
    m_installed = true;
    for (const int s : kSignals)
        m_installed = ::sigaction(s, &sa, nullptr) == 0 && m_installed;
}

QuitSignals::~QuitSignals() {
    for (const int s : kSignals)
        std::signal(s, SIG_DFL);
    g_writeFd = -1;
    delete m_notifier;
    for (const int fd : m_fds)
        if (fd >= 0)
            ::close(fd);
}

void QuitSignals::readSignals() {
    unsigned char byte = 0;
    // Reads until the non-blocking socket is empty, so several signals that arrived before one
    // activation each get their own call.
    while (::read(m_fds[0], &byte, 1) == 1)
        m_quit(byte);
}

} // namespace qtui
