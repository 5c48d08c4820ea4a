#pragma once

#include <string>
#include <string_view>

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
};

} // namespace ports
