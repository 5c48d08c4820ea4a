#pragma once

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
// Contract: write() hands every character to the operating system before it returns, so a pause after
// it paces the wire; resetOutput() never drops bytes already written; readAll() takes everything the
// operating system holds at that moment, decoded so that a multi-byte character split across two reads
// stays whole. Writing to a closed line does nothing.
class SerialLine {
public:
    virtual ~SerialLine() = default;
    // Opens port n (see the program folder's COMn rule); InvalidPort when no such port exists.
    virtual OpenResult open(int portNumber, const LineSettings &settings) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Characters received and not yet read.
    virtual int pending() = 0;
    // Reads at most maxChars characters (0: all); the rest stays pending.
    virtual std::u16string read(int maxChars) = 0;
    virtual void write(std::u16string_view text) = 0;
    virtual void resetOutput() = 0;
    // Whether port n exists now (its link target or device node is there); opens nothing.
    virtual bool present(int portNumber) = 0;
    // The machine's serial ports and the program folder's port links, without opening any.
    virtual std::vector<PortInfo> listPorts() = 0;
};

} // namespace ports
