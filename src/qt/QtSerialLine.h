#pragma once

#include "ports/SerialLine.h"

#include <QObject>
#include <QSerialPort>
#include <QSocketNotifier>
#include <QStringDecoder>

#include <filesystem>
#include <functional>
#include <memory>

namespace qtui {

// Resolves port n: on Windows COMn; elsewhere the device a "COMn" entry in the program's folder links to,
// else /dev/ttyS<n-1> when system devices are allowed. Empty when the port does not exist.
std::filesystem::path resolvePort(const std::filesystem::path &folder, int n, bool allowSystemDevices);

// The console line over QSerialPort. Reads and writes go straight to the device's descriptor: a write is in
// the operating system when it returns, and a read takes everything the operating system holds.
class QtSerialLine : public QObject, public ports::SerialLine {
    Q_OBJECT
public:
    // `before` runs before every use of the line (open, close, read, write).
    QtSerialLine(std::filesystem::path folder, bool allowSystemDevices, std::function<void()> before = {});
    ~QtSerialLine() override;

    ports::OpenResult open(int portNumber, const ports::LineSettings &settings) override;
    void close() override;
    bool isOpen() const override;
    int pending() override;
    std::u16string read(int maxChars) override;
    void write(std::u16string_view text) override;
    void resetOutput() override {}
    bool present(int portNumber) override;
    std::vector<ports::PortInfo> listPorts() override;

signals:
    // Characters arrived (the receive event).
    void received();
    // The line broke while open.
    void lost();

private:
    // Uses the line (the kept waits are over first), then takes what arrived.
    void pull();
    void take();
    void fail();
    bool hungUp() const;

    std::filesystem::path m_folder;
    bool m_allowSystem;
    std::function<void()> m_before;
    QSerialPort m_port;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    std::u16string m_pending;
    bool m_lostSignalled = false;
};

} // namespace qtui
