// The program as a MAC-writing station, for the crash and table tests: the real window on the program folder
// given as the first argument, switched to machine control and MAC mode through the real behaviours (the mode
// button's release and the MAC-mode key), then left to run until it is killed.
//
//   mac_crash_driver FOLDER              message boxes are answered with their default button and written to
//                                        stderr
//   mac_crash_driver FOLDER --operator   an operator on stdin and stdout (below)
//
// The operator's channel, one line each way:
//   out  ready macna=N ctrlb=B ctrlc=C     MAC mode has started (or not: ctrlc=0) after the start
//   out  box TEXT                          an OK box (answered OK at once); CR and LF in TEXT become spaces
//   out  question TEXT                     a Yes/No box: the driver waits for "yes" or "no" on stdin; other
//                                          lines arriving meanwhile are commands, run after the box closes;
//                                          at the end of stdin the box gets its default button
//   in   f12 | esc | mode                  the key F12 or Esc on the form console, or a click on the mode
//                                          button Option2, as the operator gives them
//   out  done CMD ctrlb=B ctrlc=C          after each command, with the state it left
#include "app/Form1.h"
#include "legacy/text.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"
#include "receive/mac.h"
#include "tools/modes.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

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

// Lines from stdin, read without blocking the window; a question waits for its answer.
class OperatorInput {
public:
    // Only when stdin is the operator's pipe: its flags are shared with whoever else holds it.
    void open() { ::fcntl(0, F_SETFL, ::fcntl(0, F_GETFL) | O_NONBLOCK); }

    // Reads what stdin holds now; false at its end.
    bool readAvailable() {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n > 0) {
                m_partial.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0)
                m_ended = true;
            else if (errno == EINTR)
                continue;
            break;
        }
        for (auto end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n')) {
            std::string line = m_partial.substr(0, end);
            m_partial.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                m_lines.push_back(line);
        }
        return !m_ended;
    }

    // The answer to a question: "yes" or "no"; the commands before it wait in the queue. Nothing at the end.
    std::string waitAnswer() {
        for (;;) {
            for (auto it = m_lines.begin(); it != m_lines.end(); ++it) {
                if (*it == "yes" || *it == "no") {
                    std::string answer = *it;
                    m_lines.erase(it);
                    return answer;
                }
            }
            if (m_ended)
                return {};
            pollfd p{0, POLLIN, 0};
            ::poll(&p, 1, -1);
            readAvailable();
        }
    }

    bool takeCommand(std::string &command) {
        if (m_lines.empty())
            return false;
        command = m_lines.front();
        m_lines.pop_front();
        return true;
    }

private:
    std::string m_partial;
    std::deque<std::string> m_lines;
    bool m_ended = false;
};

std::string oneLine(const std::u16string &text) {
    std::string line = legacy::toUtf8(text);
    for (char &c : line)
        if (c == '\r' || c == '\n')
            c = ' ';
    return line;
}

void say(const std::string &line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

class OperatorDialogs : public ports::Dialogs {
public:
    explicit OperatorDialogs(OperatorInput &input) : m_input(input) {}
    ports::Answer msgBox(const std::u16string &text, ports::Buttons b, const std::u16string &,
                         ports::Default) override {
        if (b == ports::Buttons::Ok) {
            say("box " + oneLine(text));
            return ports::Answer::Ok;
        }
        if (b != ports::Buttons::YesNo) {
            say("box " + oneLine(text));
            return ports::Answer::Cancel;
        }
        say("question " + oneLine(text));
        return m_input.waitAnswer() == "yes" ? ports::Answer::Yes : ports::Answer::No;
    }
    std::u16string openFile(const std::u16string &) override { return {}; }

private:
    OperatorInput &m_input;
};

std::string state(const app::Form1 &f) {
    return "ctrlb=" + std::to_string(f.ctrlb ? 1 : 0) + " ctrlc=" + std::to_string(f.ctrlc ? 1 : 0);
}

} // namespace

int main(int argc, char **argv) {
    const bool operated = argc == 3 && std::strcmp(argv[2], "--operator") == 0;
    if (argc != 2 && !operated) {
        std::fprintf(stderr, "usage: mac_crash_driver PROGRAM_FOLDER [--operator]\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    OperatorInput input;
    if (operated)
        input.open();
    AnsweringDialogs answering;
    OperatorDialogs operatorDialogs(input);
    qtui::WindowOptions options;
    options.folder = argv[1];
    options.allowSystemDevices = false;
    options.dialogs = operated ? static_cast<ports::Dialogs *>(&operatorDialogs) : &answering;
    qtui::Program program(options);
    qtui::Form1Window &window = program.window();
    app::Form1 &f = window.form();
    if (!program.started()) {
        std::fprintf(stderr, "the program folder is held by another instance\n");
        return 5;
    }
    if (!f.MSComm1.PortOpen()) {
        std::fprintf(stderr, "port 1 did not open\n");
        return 3;
    }
    window.runHandler([&] { tools::Option2_MouseUp(f); });
    window.runHandler([&] { receive::macModeKey(f); });
    if (!operated && (!f.ctrlb || !f.ctrlc)) {
        std::fprintf(stderr, "MAC mode did not start\n");
        return 4;
    }
    std::fprintf(stderr, "MAC mode at row %.0f\n", f.macna);
    if (!operated)
        return QApplication::exec();

    say("ready macna=" + std::to_string(static_cast<long long>(f.macna)) + " " + state(f));
    // The operator's commands, as the operator's hands give them: keys to the form console, a click on the
    // mode button. Each runs from the event loop, after whatever the window is doing.
    QTimer commands;
    // What a command did is told once no handler runs: a key that arrives while a send pauses (F12) takes
    // effect when that handler ends, and the operator looks at the window after that, not before.
    std::deque<std::string> done;
    const auto tellDone = [&] {
        while (!done.empty() && !window.handlersBusy()) {
            say("done " + done.front() + " " + state(f));
            done.pop_front();
        }
        return done.empty();
    };
    const auto runCommands = [&] {
        if (!tellDone())
            return;
        std::string command;
        while (input.takeCommand(command)) {
            if (command == "f12")
                QTest::keyClick(window.surface(), Qt::Key_F12);
            else if (command == "esc")
                QTest::keyClick(window.surface(), Qt::Key_Escape);
            else if (command == "mode")
                QTest::mouseClick(window.option2(), Qt::LeftButton);
            else {
                say("unknown " + command);
                continue;
            }
            done.push_back(command);
            if (!tellDone())
                return;
        }
    };
    QSocketNotifier stdinReady(0, QSocketNotifier::Read);
    QObject::connect(&stdinReady, &QSocketNotifier::activated, [&] {
        if (!input.readAvailable())
            stdinReady.setEnabled(false);
        QTimer::singleShot(0, runCommands);
    });
    // Commands read while a question waited run once it is answered.
    QObject::connect(&commands, &QTimer::timeout, runCommands);
    commands.start(100);
    return QApplication::exec();
}
