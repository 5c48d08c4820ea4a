// The program's parts, built and wired in one place: the folder's lock, the clock, the line, the message
// boxes, the timers, the event pump, the program's folder and its session log, the window's state, the line's
// MAC pool, and the window that shows them. main() builds one; so does every test that runs the real window.
#pragma once

#include "app/Form1.h"
#include "platform/FolderLock.h"
#include "platform/SessionLogFiles.h"
#include "qt/Form1Window.h"
#include "qt/QtSerialLine.h"
#include "qt/QtServices.h"

#include <memory>

namespace pool {
class PgMacPool;
}

namespace qtui {

class Program {
public:
    // Builds every part and starts the window: locks the program's folder (another window holding it is
    // told, and nothing else is done), sets up the line's pool when pool.conf names one, and runs the
    // window's load.
    explicit Program(WindowOptions options);
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // False when another window holds the program's folder: this one told the operator and did not start (no
    // port opened, nothing read or written).
    bool started() const { return m_lock.held() || !m_lock.busy(); }
    Form1Window &window() { return *m_window; }
    app::Form1 &form() { return *m_form; }

private:
    void setUpPool();

    WindowOptions m_options;
    platform::FolderLock m_lock; // one window per program folder, for the window's lifetime
    SteadyClock m_steadyClock;
    std::unique_ptr<Form1Window> m_window;
    std::unique_ptr<QtSerialLine> m_serial;
    std::unique_ptr<QtDialogs> m_qtDialogs;
    std::unique_ptr<ports::Dialogs> m_dialogs; // shows the controls as they stand, then asks
    std::unique_ptr<QtTimers> m_timers;
    std::unique_ptr<QtEventPump> m_pump;
    QtClipboard m_clipboard;
    std::unique_ptr<ports::AppFolder> m_folder;
    std::unique_ptr<platform::SessionLogFiles> m_sessionLog;
    std::unique_ptr<app::Form1> m_form;
    std::unique_ptr<pool::PgMacPool> m_pool; // the line's MAC pool, when pool.conf names one
};

} // namespace qtui
