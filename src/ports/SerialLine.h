#pragma once

#include "ports/OpenFailure.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ports {

// Line settings as the port box names them: "9600,n,8,1" and the like.
struct LineSettings {
    int baud = 9600;
    char parity = 'n'; // n, e, o, m, s
    int dataBits = 8;
    double stopBits = 1; // 1, 1.5 or 2
};
// Reads "9600,n,8,1"; false when the text is not a line setting.
bool parseLineSettings(std::u16string_view text, LineSettings &out);

enum class OpenResult { Ok, InvalidPort, Failed };

// A serial port of the machine, as the system reports it. Nothing is opened to find it.
struct PortInfo {
    int number = 0;      // the port number that reaches it; 0: none does
    std::u16string link; // the entry of the program's folder that makes it that number ("COM3"), if any
    std::u16string device;
    bool present = true;                                // false: a link to a device that is gone
    std::u16string manufacturer, product, serialNumber; // USB adapters, as the system reports them
};

// The console line to the switch.
// Contract: write() never blocks: it hands the operating system at once what the line takes, and keeps the
// rest, in order, to hand over as the line takes it (the window's event loop does, also during the pacing
// waits); so while the far end reads, a pause after a write paces the wire. What reaches the operating
// system is told to the output watcher at that moment, a break when it starts. resetOutput() never drops
// bytes already written. readAll() takes everything the operating system holds at that moment, decoded so
// that a multi-byte character split across two reads stays whole. Writing to a closed line does nothing.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Opens port n (see the program folder's COMn rule); InvalidPort when no such port exists, Failed when it
    // exists and cannot be opened (then lastOpenFailure() says why).
    virtual OpenResult open(int portNumber, const LineSettings &settings) = 0;
    // Why the last open() that returned Failed failed, as far as the system tells.
    virtual OpenFailure lastOpenFailure() const = 0;
    // The serial number of the adapter that port n reaches now, as the system reports it (USB adapters);
    // empty when the system reports none (a pseudo-terminal, a built-in port) or the port is not there.
    virtual std::u16string adapterSerial(int portNumber) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Characters received and not yet read.
    virtual int pending() = 0;
    // Reads at most maxChars characters (0: all); the rest stays pending.
    virtual std::u16string read(int maxChars) = 0;
    // As read(), and gives in `received` the same characters as the bytes came, for the session log: a
    // character that came as valid UTF-8 is itself, every byte of anything else (the Windows code page, a
    // damaged byte) is U+DC00 + the byte. `received` is left empty when it is the text read itself.
    virtual std::u16string readReceived(int maxChars, std::u16string &received) {
        received.clear();
        return read(maxChars);
    }
    // The bytes of a character not yet whole become characters of their own, to be read (the line closes).
    virtual void flushHeld() {}
    virtual void write(std::u16string_view text) = 0;
    virtual void resetOutput() = 0;
    // Whether port n exists now (its link target or device node is there); opens nothing.
    virtual bool present(int portNumber) = 0;
    // The machine's serial ports and the program folder's port links, without opening any.
    virtual std::vector<PortInfo> listPorts() = 0;

    // The line broke while open: a write or read found the device gone. Stays true until the line is closed.
    virtual bool broken() const = 0;
    // Characters written that the line has not taken yet.
    virtual std::size_t waiting() const = 0;
    // Characters have waited more than a second without the line taking any (a far end that stopped reading).
    virtual bool stalled() const = 0;
    // Drops what waits; returns how many characters it was.
    virtual std::size_t dropWaiting() = 0;
    // A break of `ms` milliseconds on the line, after what was written before it.
    virtual void sendBreak(int ms) = 0;
    // Told of every piece of text as it reaches the operating system, and of every break as it starts.
    virtual void watchOutput(std::function<void(std::u16string_view)> sent,
                             std::function<void(int ms)> brk) = 0;
};

} // namespace ports
