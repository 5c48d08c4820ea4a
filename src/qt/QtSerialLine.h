#pragma once

#include "ports/Clock.h"
#include "ports/LineDecoder.h"
#include "ports/SerialLine.h"

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>

namespace qtui {

// Resolves port n: on Windows COMn; elsewhere the device a "COMn" entry in the program's folder links to,
// else /dev/ttyS<n-1> when system devices are allowed. Empty when the port does not exist.
std::filesystem::path resolvePort(const std::filesystem::path &folder, int n, bool allowSystemDevices);

// The console line over QSerialPort. Reads and writes go straight to the device's descriptor: a read takes
// everything the operating system holds; a write hands over at once what the line takes and never blocks:
// the rest waits and goes as the line takes it (a far end that stopped reading, flow control held).
class QtSerialLine : public QObject, public ports::SerialLine {
    Q_OBJECT
public:
    // The waits `pacer` keeps are slept before every use of the line (open, close, read, write); `before`
    // runs after that (the window shows its status line).
    QtSerialLine(std::filesystem::path folder, bool allowSystemDevices, ports::Clock &pacer,
                 std::function<void()> before = {});
    ~QtSerialLine() override;

    ports::OpenResult open(int portNumber, const ports::LineSettings &settings) override;
    void close() override;
    bool isOpen() const override;
    int pending() override;
    std::u16string read(int maxChars) override;
    std::u16string readReceived(int maxChars, std::u16string &asBytes) override;
    void flushHeld() override;
    void write(std::u16string_view text) override;
    void resetOutput() override {}
    bool present(int portNumber) override;
    ports::OpenFailure lastOpenFailure() const override { return m_failure; }
    std::u16string adapterSerial(int portNumber) override;
    std::vector<ports::PortInfo> listPorts() override;
    bool broken() const override { return m_lostSignalled; }
    std::size_t waiting() const override;
    bool stalled() const override { return m_stalled; }
    std::size_t dropWaiting() override;
    void sendBreak(int ms) override;
    void watchOutput(std::function<void(std::u16string_view)> sent, std::function<void(int)> brk) override {
        m_sent = std::move(sent);
        m_break = std::move(brk);
    }

    // How long characters wait without the line taking any before the line counts as stalled.
    static constexpr int kStallMs = 1000;

signals:
    // Characters arrived (the receive event).
    void received();
    // The line broke while open.
    void lost();
    // The line stalled (characters wait and it takes none) or took them again.
    void stalledChanged();

private:
    // Uses the line (the kept waits are over first), then takes what arrived.
    void pull();
    void take();
    void fail();
    bool hungUp() const;

    std::filesystem::path m_folder;
    bool m_allowSystem;
    ports::Clock &m_pacer;
    std::function<void()> m_before;
    QSerialPort m_port;
    std::unique_ptr<QSocketNotifier> m_notifier;
    ports::LineDecoder m_decoder;
    std::u16string m_pending;
    std::vector<ports::LineDecoder::Odd> m_odd; // the odd characters of m_pending, by place
    bool m_lostSignalled = false;
    ports::OpenFailure m_failure;

    // The write side. What the line has not taken waits here, in order: text (as UTF-8) and breaks. The event
    // loop hands it over as the line takes it.
    struct Outgoing {
        std::string bytes;
        std::size_t done = 0;     // bytes the operating system has taken
        std::size_t reported = 0; // bytes told to the output watcher (whole characters only)
        int breakMs = 0;          // > 0: a break of this length, no bytes
    };
    void flushOut();
    void reportSent(Outgoing &o);
    void progress();
    void endOutput();
    std::deque<Outgoing> m_out;
    std::unique_ptr<QSocketNotifier> m_writable;
    QTimer m_stallTimer; // fires when what waits has not moved for kStallMs
    QTimer m_breakTimer; // ends the break on the line
    QTimer m_breakRetry; // a break waits until the operating system's own queue is empty
    bool m_inBreak = false;
    bool m_stalled = false;
    std::size_t m_waitingChars = 0; // characters written and not yet told to the watcher
    std::function<void(std::u16string_view)> m_sent;
    std::function<void(int)> m_break;
};

} // namespace qtui
