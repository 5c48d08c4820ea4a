#pragma once

#include "app/Form1.h"
#include "app/handlers.h"
#include "app/status.h"
#include "platform/SessionLogFiles.h"
#include "qt/Form1View.h"
#include "qt/QtPane.h"
#include "qt/QtSerialLine.h"
#include "qt/QtServices.h"
#include "qt/QtSurface.h"

#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pool {
class PgMacPool;
}

namespace qtui {

class EditMenu;

struct WindowOptions {
    std::filesystem::path folder;      // the program's folder
    bool allowSystemDevices = true;    // false: only COMn links in the folder are ports (tests, the demo)
    ports::Dialogs *dialogs = nullptr; // scripted answers instead of real message boxes (tests)
    ports::Clock *clock = nullptr;     // a different clock (benchmarks)
};

// What the window forwards its events to and shows: the program's parts, built by `Program` (Program.h).
struct WindowParts {
    app::Form1 &form;
    QtSerialLine &serial;
    ports::Clock &clock;
    QtTimers &timers;
    ports::AppFolder &folder;
    platform::SessionLogFiles &sessionLog;
};

// The main window: its widgets, and each Qt event turned into one call of a behaviour. Receive events and
// timer ticks never run nested inside a handler: those that fall due while one runs (or while a message box
// is open) wait and run once after it. The parts it forwards to are built and wired by `Program`, which
// attaches them before anything reaches the window.
class Form1Window : public QMainWindow {
    Q_OBJECT
public:
    // The widgets; the pictures come from the program's folder.
    explicit Form1Window(const std::filesystem::path &folder);
    ~Form1Window() override;

    // The parts the window shows and forwards to: the controls are shown from `form` at once.
    void attach(const WindowParts &parts);
    // The line's MAC pool, which is told the status line for the line's view.
    void reportTo(pool::PgMacPool *pool) { m_pool = pool; }
    // Start-up: the window's load and the unit records left open by the run before.
    void load();

    app::Form1 &form() { return *m_form; }
    QtSurface *surface() const { return m_surface; }
    QtPane &pane(int n) const { return *m_panes[static_cast<std::size_t>(n - 1)]; }
    QLabel *label1() const { return m_label1; }
    QLineEdit *text1() const { return m_text1; }
    QPushButton *option1(int i) const { return m_option1[static_cast<std::size_t>(i)]; }
    QPushButton *option2() const { return m_option2; }
    EditMenu *editMenu() const { return m_editMenu; }
    QLabel *statusProcedures() const { return m_statusProcedures; }
    QLabel *statusPort() const { return m_statusPort; }
    QPushButton *abortButton() const { return m_abort; }
    QtSerialLine &serial() { return *m_serial; }
    platform::SessionLogFiles &sessionLog() { return *m_sessionLog; }
    const std::filesystem::path &folder() const { return m_folderPath; }

    // Runs a behaviour as a handler of this window: then shows the changed controls and runs what waited.
    void runHandler(const std::function<void()> &handler);
    // A handler runs (events now are held until it ends).
    bool handlersBusy() const { return m_handlers.busy(); }
    // Shows the window's data on the controls; with `settle`, after sleeping the waits kept so far.
    void syncControls(bool settle = true);
    // Sleeps the waits the clock has kept: called before anything outside the program can tell.
    void settleWaits();
    // Outer size of the window in twips (what the layout reads).
    void readOuterSize();
    // A quit asked from outside the window (a signal): after the events already waiting (bytes the line
    // delivered are handled and logged first) and after a running handler, the window closes as when the
    // operator closes it, and the program quits.
    void quitFromOutside();

    // What the parts tell the window (wired by `Program`).
    // The line received bytes (told once or more per arrival: one receive event runs).
    void lineReceived();
    // The line was lost.
    void lineLost();
    // A sender writes to the line: a handler sending a script line by line keeps the status line current.
    void lineSending();
    // The line stopped or began again taking what is written to it.
    void lineStalledChanged() { updateStatus(m_handlers.busy()); }
    // The MAC pool's answer or state changed.
    void poolChanged();
    // A timer of the procedures ticked.
    void timerTicked(ports::TimerId id);
    // The pacing wait of a sender (ports::EventPump::paceWait).
    void paceWait();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void onReceived();
    // Shows the status line; `inHandler`: from inside a long handler, at most every 150 ms, painted at once.
    void updateStatus(bool inHandler);
    // What waited for the handlers: run as the event loop's next call.
    void runWaiting();
    // After the outermost handler: held input, the abort asked for meanwhile, the page log's wait and the
    // session log's failure.
    void afterHandlers();
    // Keys and clicks during a pacing wait: F12 and the abort button ask the sender to stop; every other one
    // is held and handed to its widget again once the running handler has returned.
    bool paceInput(QObject *target, QEvent *event);
    void replayHeldInput();
    // The abort key or button while a handler runs: the sender stops, the abort runs after the handler.
    void askAbort();
    void askStop();
    void closeAndQuit();
    bool handleKey(QObject *target, QKeyEvent *e);

    std::filesystem::path m_folderPath;
    QtSurface *m_surface;
    std::array<std::unique_ptr<QtPane>, 3> m_panes;
    QLabel *m_label1;
    QLineEdit *m_text1;
    std::array<QPushButton *, 4> m_option1{};
    QPushButton *m_option2;
    EditMenu *m_editMenu = nullptr; // the terminal pane's context menu
    QLabel *m_statusProcedures;
    QLabel *m_statusPort;
    QPushButton *m_abort;
    std::unique_ptr<Form1View> m_view; // shows the model on the widgets above
    double m_statusShownAt = 0;

    // The parts (owned by `Program`).
    app::Form1 *m_form = nullptr;
    QtSerialLine *m_serial = nullptr;
    ports::Clock *m_clock = nullptr;
    QtTimers *m_timers = nullptr;
    ports::AppFolder *m_folder = nullptr;
    platform::SessionLogFiles *m_sessionLog = nullptr;
    pool::PgMacPool *m_pool = nullptr; // the line's MAC pool, when pool.conf names one
    app::BenchReport m_reported;       // what the pool was last handed for the line's view

    // The pages gathered for the page log go to the disk within kPageLogGapMs of the first of them: a flood
    // that fills a page with every receive event costs one write a second, not one per event.
    QTimer m_pageLogTimer;
    static constexpr int kPageLogGapMs = 1000;
    void flushPageLog();

    app::HandlerQueue m_handlers;     // one handler at a time; what arrives meanwhile runs after it
    bool m_pacing = false;            // a sender's pacing wait runs
    QEventLoop *m_paceLoop = nullptr; // its event loop
    std::unique_ptr<QObject> m_paceFilter;
    struct HeldInput {
        QPointer<QObject> target;
        std::unique_ptr<QEvent> event;
    };
    std::vector<HeldInput> m_heldInput;
    bool m_receivePosted = false; // a receive event is queued and has not begun
    bool m_loaded = false;
    bool m_keyForwarded = false; // a key the handlers let through is with its control
};

// A font of the given family, falling back to an installed CJK font of the same size and weight where the
// named one does not exist (Microsoft YaHei and SimSun are not on every platform).
QFont cjkFont(const QString &family, double points, bool bold);

// Converts a key event into the codes the key handlers take: virtual-key code, modifier bits, character code.
struct KeyCodes {
    int keyCode = 0;
    int shift = 0;
    int keyAscii = 0; // 0: the key produces no character
};
KeyCodes keyCodes(const QKeyEvent *e);

} // namespace qtui
