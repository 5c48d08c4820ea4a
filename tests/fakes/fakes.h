// Recording doubles of the platform services, and a window's data built on them.
#pragma once

#include "app/Form1.h"
#include "ports/AppFolder.h"
#include "ports/SessionLog.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fakes {

// Virtual time that advances by each wait and logs it.
class VirtualClock : public ports::Clock {
public:
    double t = 1000.0; // seconds
    std::vector<double> waits;
    std::u16string dateTime = u"2026/12/12 21:30:16";
    double now() override { return t; }
    void waitUntil(double until) override {
        if (until > t) {
            waits.push_back(until - t);
            t = until;
        }
    }
    std::u16string dateTimeText() override { return dateTime; }
    // The local time at t = 1000: 2026-12-12 21:30:16.000.
    std::int64_t localAtStart = 1'797'111'016'000;
    std::int64_t localMillis() override { return localAtStart + std::llround((t - 1000.0) * 1000.0); }
};

// Records every write separately with the clock's time; queues input batches.
class FakeSerialLine : public ports::SerialLine {
public:
    struct Write {
        std::u16string text;
        double time;
    };
    explicit FakeSerialLine(ports::Clock &clock) : m_clock(clock) {}

    // Which port numbers exist; a number not listed is an invalid port.
    std::vector<int> ports{1};
    // Port numbers that exist but refuse to open, and why (what the system told; none listed: Other).
    std::vector<int> busy;
    std::map<int, ports::OpenFailure> failures;
    ports::OpenFailure failure;
    ports::OpenFailure lastOpenFailure() const override { return failure; }
    // The adapter serial number each port reaches now (none listed: the system reports none).
    std::map<int, std::u16string> serials;
    std::u16string adapterSerial(int n) override {
        const auto s = serials.find(n);
        return s != serials.end() && present(n) ? s->second : std::u16string();
    }
    bool open_ = false;
    int openedPort = 0;
    ports::LineSettings settings;
    int openCount = 0;
    std::vector<Write> writes;
    std::deque<std::u16string> input; // batches, each one read whole
    int resets = 0;

    ports::OpenResult open(int n, const ports::LineSettings &s) override {
        if (std::find(ports.begin(), ports.end(), n) == ports.end())
            return ports::OpenResult::InvalidPort;
        if (std::find(busy.begin(), busy.end(), n) != busy.end()) {
            const auto known = failures.find(n);
            failure = known != failures.end() ? known->second : ports::OpenFailure{};
            if (failure.kind == ports::OpenFailure::Kind::None)
                failure.kind = ports::OpenFailure::Kind::Other;
            return ports::OpenResult::Failed;
        }
        open_ = true;
        openedPort = n;
        settings = s;
        ++openCount;
        return ports::OpenResult::Ok;
    }
    void close() override {
        open_ = false;
        broken_ = false;
        kept.clear();
    }
    bool isOpen() const override { return open_; }
    bool present(int n) override { return std::find(ports.begin(), ports.end(), n) != ports.end(); }
    std::vector<ports::PortInfo> listed; // what listPorts reports
    std::vector<ports::PortInfo> listPorts() override { return listed; }
    // The line broke (adapter pulled): closed, and the port is gone until `ports` lists it again.
    void vanish() {
        open_ = false;
        ports.erase(std::remove(ports.begin(), ports.end(), openedPort), ports.end());
    }
    int pending() override { return input.empty() ? 0 : static_cast<int>(input.front().size()); }
    std::u16string read(int maxChars) override {
        if (input.empty())
            return {};
        std::u16string batch = input.front();
        if (maxChars > 0 && batch.size() > static_cast<std::size_t>(maxChars)) {
            input.front().erase(0, static_cast<std::size_t>(maxChars));
            batch.resize(static_cast<std::size_t>(maxChars));
        } else {
            input.pop_front();
        }
        return batch;
    }
    void write(std::u16string_view text) override {
        if (!open_)
            throw std::logic_error("write to a closed port");
        if (brokenAfterWrites >= 0 && static_cast<int>(writes.size()) >= brokenAfterWrites) {
            broken_ = true; // the device is gone: nothing of this write goes out
            ++failedWrites;
            return;
        }
        writes.push_back({std::u16string(text), m_clock.now()});
        if (accepting) {
            if (m_sent)
                m_sent(text);
        } else {
            kept += text;
        }
        if (afterWrite)
            afterWrite();
    }
    // Runs after each write is recorded: time the program loses once a write has returned, say.
    std::function<void()> afterWrite;
    // After this many writes the line breaks: the next write fails (-1: never).
    int brokenAfterWrites = -1;
    int failedWrites = 0;
    bool broken_ = false;
    // False: the far end takes nothing; what is written waits in `kept`.
    bool accepting = true;
    std::u16string kept;
    bool stalled_ = false;
    struct Break {
        double time;
        int ms;
    };
    std::vector<Break> breaks;
    bool broken() const override { return broken_; }
    std::size_t waiting() const override { return kept.size(); }
    bool stalled() const override { return stalled_; }
    std::size_t dropWaiting() override { return std::exchange(kept, {}).size(); }
    void sendBreak(int ms) override {
        breaks.push_back({m_clock.now(), ms});
        if (m_break)
            m_break(ms);
    }
    void watchOutput(std::function<void(std::u16string_view)> sent, std::function<void(int)> brk) override {
        m_sent = std::move(sent);
        m_break = std::move(brk);
    }
    std::vector<double> resetTimes; // the clock's time at each transmit-buffer reset
    void resetOutput() override {
        ++resets;
        resetTimes.push_back(m_clock.now());
    }

    // Everything written, joined.
    std::u16string wire() const {
        std::u16string s;
        for (const auto &w : writes)
            s += w.text;
        return s;
    }
    std::vector<std::u16string> writeTexts() const {
        std::vector<std::u16string> v;
        for (const auto &w : writes)
            v.push_back(w.text);
        return v;
    }

private:
    ports::Clock &m_clock;
    std::function<void(std::u16string_view)> m_sent;
    std::function<void(int)> m_break;
};

class FakePane : public ports::PaneModel {};

// Records (x, y, text) with a fixed width per character.
class FakeSurface : public ports::Surface {
public:
    struct Drawn {
        double x, y;
        std::u16string text;
    };
    double charWidth = 200;
    std::vector<Drawn> drawn; // since the last cls
    int clsCount = 0;
    std::filesystem::path picture;
    std::vector<std::filesystem::path> painted;
    std::vector<ports::Rect> paintedRects; // where each painted picture went

    void print(double x, double y, std::u16string_view text) override {
        drawn.push_back({x, y, std::u16string(text)});
    }
    double textWidth(std::u16string_view text) override {
        return charWidth * static_cast<double>(text.size());
    }
    void cls() override {
        drawn.clear();
        ++clsCount;
    }
    bool setPicture(const std::filesystem::path &file, double, double, double, double) override {
        if (!file.empty() && !std::filesystem::exists(file))
            return false;
        picture = file;
        return true;
    }
    bool paintPicture(const std::filesystem::path &file, double x, double y, double w, double h) override {
        if (!std::filesystem::exists(file))
            return false;
        painted.push_back(file);
        paintedRects.push_back({x, y, w, h});
        return true;
    }
    std::u16string text() const {
        std::u16string s;
        for (const auto &d : drawn)
            s += d.text;
        return s;
    }
};

// Queued answers; a box nobody expected fails the test.
class FakeDialogs : public ports::Dialogs {
public:
    struct Shown {
        std::u16string text;
        ports::Buttons buttons;
        std::u16string title;
        ports::Default defaultButton;
    };
    std::deque<ports::Answer> answers;
    std::deque<std::u16string> files;
    std::vector<Shown> shown;
    std::vector<std::u16string> filters;
    // Runs while a box is open (the moment the operator reads it).
    std::function<void()> whileOpen;

    ports::Answer msgBox(const std::u16string &text, ports::Buttons b, const std::u16string &title,
                         ports::Default d) override {
        shown.push_back({text, b, title, d});
        if (whileOpen)
            whileOpen();
        if (answers.empty())
            throw std::logic_error("unexpected message box: " + std::string(text.begin(), text.end()));
        const auto a = answers.front();
        answers.pop_front();
        return a;
    }
    std::u16string openFile(const std::u16string &filter) override {
        filters.push_back(filter);
        if (files.empty())
            throw std::logic_error("unexpected file dialog");
        auto f = files.front();
        files.pop_front();
        return f;
    }
};

class FakeTimers : public ports::Timers {
public:
    bool on[ports::kTimerCount] = {};
    int interval[ports::kTimerCount] = {50, 3000, 1000, 3000, 1200, 1000, 250};
    void setEnabled(ports::TimerId id, bool e) override { on[ports::timerIndex(id)] = e; }
    void setInterval(ports::TimerId id, int ms) override { interval[ports::timerIndex(id)] = ms; }
    bool enabled(ports::TimerId id) const override { return on[ports::timerIndex(id)]; }
};

// Runs a queued action at the point where a handler lets events run once.
class FakeEventPump : public ports::EventPump {
public:
    int count = 0;
    std::deque<std::function<void()>> actions;
    void doEvents() override {
        ++count;
        if (!actions.empty()) {
            auto a = actions.front();
            actions.pop_front();
            a();
        }
    }
    // The pacing waits so far; `whilePacing` runs in each (a key pressed meanwhile, say).
    int paces = 0;
    std::function<void()> whilePacing;
    void paceWait() override {
        ++paces;
        if (whilePacing)
            whilePacing();
    }
};

class FakeClipboard : public ports::Clipboard {
public:
    std::u16string content;
    int beeps = 0;
    std::u16string text() override { return content; }
    void setText(const std::u16string &t) override { content = t; }
    void clear() override { content.clear(); }
    bool hasText() override { return !content.empty(); }
    void beep() override { ++beeps; }
};

// Keeps what is appended to the session log.
class FakeSessionLog : public ports::SessionLog {
public:
    struct Record {
        int port;
        ports::Direction d;
        std::int64_t ms;
        std::u16string text;
    };
    std::vector<Record> records;
    std::vector<std::int64_t> breaks; // times of the breaks sent
    bool failure = false;
    void append(int port, ports::Direction d, std::int64_t ms, std::u16string_view text) override {
        records.push_back({port, d, ms, std::u16string(text)});
    }
    void appendBreak(int, std::int64_t ms, int) override { breaks.push_back(ms); }
    std::filesystem::path currentFile() const override { return {}; }
    bool takeFailure() override { return std::exchange(failure, false); }
    std::u16string stream(ports::Direction d) const {
        std::u16string s;
        for (const auto &r : records)
            if (r.d == d)
                s += r.text;
        return s;
    }
};

// A MAC pool whose answers the test gives.
// A pool that answers what the test sets and records every call.
class FakeMacPool : public ports::MacPool {
public:
    ports::Claim answer{ports::ClaimState::Waiting, {}, {}, {}}; // what claim answers
    std::deque<ports::Claim> first;                              // answered before `answer`, in order
    std::optional<ports::Claim> bindAnswer;                      // what bind answers; none: Ready, the row
    std::vector<std::u16string> claims;                          // the serial number of every claim
    std::vector<std::pair<ports::PoolRow, ports::SwitchMark>> binds, confirmed, doubts;
    std::u16string troubleText;
    int opens = 0;
    Opened open() override {
        ++opens;
        return {true, {}};
    }
    ports::Claim claim(std::u16string_view serial) override {
        claims.emplace_back(serial);
        if (!first.empty()) {
            const auto c = first.front();
            first.pop_front();
            return c;
        }
        return answer;
    }
    ports::Claim bind(const ports::PoolRow &row, const ports::SwitchMark &to) override {
        binds.emplace_back(row, to);
        return bindAnswer ? *bindAnswer : ports::Claim{ports::ClaimState::Ready, row, {}, {}};
    }
    bool confirm(const ports::PoolRow &row, const ports::SwitchMark &on) override {
        confirmed.emplace_back(row, on);
        answer = {ports::ClaimState::Waiting, {}, {}, {}};
        return true;
    }
    void inDoubt(const ports::PoolRow &row, const ports::SwitchMark &sentTo, std::u16string_view) override {
        doubts.emplace_back(row, sentTo);
    }
    std::u16string trouble() const override { return troubleText; }
};

// A temporary program folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return m_path; }
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    bool exists(const std::string &name) const { return std::filesystem::exists(m_path / name); }

private:
    std::filesystem::path m_path;
};

// A window's data on the doubles, in a temporary program folder.
struct TestForm {
    TempFolder dir;
    VirtualClock clock;
    FakeSerialLine serial{clock};
    FakePane rtb1, rtb2, rtb3;
    FakeSurface surface;
    FakeDialogs dialogs;
    FakeTimers timers;
    FakeEventPump events;
    ports::AppFolder folder{dir.path()};
    FakeClipboard clipboard;
    FakeSessionLog sessionLog;
    app::Form1 f{app::Platform{serial, rtb1, rtb2, rtb3, surface, dialogs, clock, timers, events, folder,
                               clipboard, &sessionLog}};

    TestForm();
    // Runs start-up with a usable macna.txt and the outer size of the design-time window.
    void load();
};

std::u16string u16(const std::string &utf8);

// Lays the sample files of `samples` into a program folder, only where a file of that name is absent. Only
// the tests and the demo lay out folders: the program never writes sample data into its own.
void seedFolder(const std::filesystem::path &samples, const std::filesystem::path &folder);
std::string u8(const std::u16string &text);

} // namespace fakes
