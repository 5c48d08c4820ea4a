// The main window's data: its named variables (Form1State), the shared tables (Module1), the controls'
// properties and the platform services the behaviours use. Behaviour lives in free functions elsewhere.
#pragma once

#include "ports/AppFolder.h"
#include "ports/Clipboard.h"
#include "ports/Clock.h"
#include "ports/Dialogs.h"
#include "ports/EventPump.h"
#include "ports/MacPool.h"
#include "ports/Pane.h"
#include "ports/SerialLine.h"
#include "ports/SessionLog.h"
#include "ports/Surface.h"
#include "ports/Timers.h"
#include "ports/UnitRecords.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace app {

using Text = std::u16string;

// The window's named variables, with their start values before start-up runs (start-up sets the rest).
struct Form1State {
    // typing and sending
    double ib = 0;   // characters on the line being typed = next free slot of keyline
    double scn = 0;  // one more than the number of lines bsfun cut into bsline
    double scd = 0;  // bsfun's scan position
    double hold = 0; // pacing factor in units of 20 ms
    Text sib;        // the line assembled for sending; also the Tab completion text
    // Tab completion
    double bntxb = 0;
    double bntxc = 0;
    Text ntfenter;
    Text ntf; // prompt tail waited for while outs is false
    // receiving
    double ddm = 0;      // time stamps inserted so far
    double goodgirl = 0; // insertion position of received text in the pane
    bool ggirl = false;  // the batch held a progress flood (its runs of "%" were dropped)
    bool outs = false;   // received characters are shown (false: echo held back up to ntf)
    bool tnt = false;    // prompt time stamping
    bool bub = false;    // boot-key reaction armed
    // port box
    Text band; // line settings chosen last
    // mode buttons
    bool bs = false;
    bool os = false;
    bool sd = false;
    Text bstring; // whole text of the armed script
    bool clip = false;
    // machine control and the upgrade (the stage table at the top of receive/upgrade.cpp reads them together)
    bool ctrlb = false;         // machine control: the window answers the switch (mode button shows "机")
    bool configrestart = false; // test.txt typed at the login prompt; the switch's "[OK]" is awaited
    bool configbo = false;      // the configuration follows the restart: "Username: " is awaited
    bool holdbios = false;      // BIOS.txt sent at the boot prompt; the BIOS upgrade's end is awaited
    bool holdos = false;        // OS.txt sent at the second boot prompt; the OS upgrade's end is awaited
    bool biosos = false;        // the BIOS upgrade ended; the switch's restart for the OS stage is awaited
    bool rongchuobs = false;    // Ctrl+B sent at the first boot banner (the BIOS stage)
    bool rongchuoos = false;    // Ctrl+B sent for the OS stage or the MAC stage
    double alo = 0;             // upgrade watchdog ticks, one a second while BIOS.txt's upgrade runs
    // MAC writing
    bool macbios = false; // the MAC command went out; the switch's confirmation is awaited
    bool ctrlc = false;   // MAC-writing mode
    double macna = 0;     // addresses written so far = row written next
    double lmc = 0;       // rows in the loaded MAC list
    bool printboo = false;
    bool disp = false;
    bool comp = false;
    double nna = 0, lme = 0, pab = 0, lm = 0, pb = 0; // working values of the MAC list extraction
    // form console renderer and pager
    bool dochang = false; // the renderer logs its pages to /110.txt
    double tn = 0;        // pager's page counter, 1 = newest
    double tscn = 0;
    double zuobiaox = 0;
    double zuobiaoy = 0;
    double yien = 0; // line height in twips
    Text ufo;        // line-break character of the renderer
    // timed input and monitoring
    double fin = 0;
    double din = 0;
};

// A table of a fixed number of texts, all empty at start. Rows are made when first written, up to the highest
// one written: a fresh window does not build the two hundred thousand empty texts the line tables can hold
// (that alone took longer than the rest of the start-up), nor the megabyte of the typed-line, script-line,
// received-character and MAC-list tables.
class TextTable {
public:
    explicit TextTable(std::size_t size) : m_size(size) {}
    std::size_t size() const { return m_size; }
    Text &operator[](std::size_t i) {
        if (i >= m_rows.size()) {
            if (i >= m_size)
                throw std::out_of_range("table row");
            m_rows.resize(i + 1);
        }
        return m_rows[i];
    }
    const Text &operator[](std::size_t i) const {
        static const Text empty;
        return i < m_rows.size() ? m_rows[i] : empty;
    }
    // Empties rows [from, from + count).
    void clearRows(std::size_t from, std::size_t count) {
        for (std::size_t i = from; i < std::min(from + count, m_rows.size()); ++i)
            m_rows[i].clear();
    }
    // Same size and the same text in every row (rows never made are empty).
    bool operator==(const TextTable &o) const {
        if (m_size != o.m_size)
            return false;
        for (std::size_t i = 0; i < std::max(m_rows.size(), o.m_rows.size()); ++i)
            if ((*this)[i] != o[i])
                return false;
        return true;
    }

private:
    std::size_t m_size;
    // A deque, so that making rows keeps every reference to the rows already made valid, as a table of fixed
    // size would.
    std::deque<Text> m_rows;
};

// The shared tables and cells of the global module, each of a fixed size.
struct Module1 {
    static constexpr int kKeyline = 10240, kBsline = 10240, kTsline = 102400, kCmdhist = 1000,
                         kRxchars = 10240, kMatchline = 100000, kMacline = 3000, kMacfieldCols = 180;

    TextTable keyline = TextTable(kKeyline + 1);
    TextTable bsline = TextTable(kBsline + 1);
    TextTable tsline = TextTable(kTsline + 1);
    std::vector<Text> cmdhist = std::vector<Text>(kCmdhist + 1);
    TextTable rxchars = TextTable(kRxchars + 1);
    TextTable matchline = TextTable(kMatchline + 1);
    TextTable macline = TextTable(kMacline + 1);
    // macfield(r, f): rows 0..3000, columns 0..180; rows grow on first write, so unused cells cost nothing.
    Text &macfield(int r, int f);
    Text macfieldValue(int r, int f) const;

    int cmdcount = 0;
    int cmdpos = 0;
    bool recall = false;
    double selpos = 0;
    bool tabcr = false;
    double tline = 0;
    int lastcom = 0;

private:
    std::vector<std::vector<Text>> m_macfield = std::vector<std::vector<Text>>(kMacline + 1);
};

// Failures raised by the serial control, caught where the window catches failures.
struct CommError {
    int number; // one of the numbers below
};
constexpr int kCommInvalidPort = 8002; // the port does not exist
constexpr int kCommPortOpen = 8005;    // the port is open already
constexpr int kCommCannotOpen = 8010;  // the port exists and cannot be opened (the line says why)
constexpr int kCommBadSettings = 380;  // line settings that are not valid

// The serial-port control with the properties the behaviours set, over the platform's serial line.
class MSCommControl {
public:
    // Every character read, and every character written as it reaches the operating system, is appended to
    // `log` (when there is one) with `clock`'s local time.
    MSCommControl(ports::SerialLine &line, ports::SessionLog *log, ports::Clock &clock)
        : m_line(line), m_log(log), m_clock(clock) {
        m_line.watchOutput([this](std::u16string_view text) { this->log(ports::Direction::Sent, text); },
                           [this](int ms) {
                               if (m_log)
                                   m_log->appendBreak(CommPort, m_clock.localMillis(), ms);
                           });
    }
    MSCommControl(const MSCommControl &) = delete;
    MSCommControl &operator=(const MSCommControl &) = delete;

    int CommPort = 1;
    Text Settings = u"9600,n,8,1";
    int InputLen = 0;
    int InputMode = 0;
    int InBufferSize = 1024;
    int OutBufferSize = 512;
    int Handshaking = 0;
    int RThreshold = 0;
    int SThreshold = 0;
    int CommEvent = 0;

    bool PortOpen() const { return m_line.isOpen(); }
    // Opening throws CommError 8002 for a port that does not exist, 8010 when it exists and cannot be opened
    // (the line says why), 8005 when it is open already, 380 for line settings that are not valid.
    void setPortOpen(bool open);
    int InBufferCount() { return m_line.isOpen() ? m_line.pending() : 0; }
    // One read takes at most InputLen characters (0: no limit of its own) and never more than the input
    // buffer holds; the rest stays pending for the next receive event.
    Text Input() {
        if (!m_line.isOpen())
            return {};
        std::u16string received;
        Text text = m_line.readReceived(readLimit(), received);
        log(ports::Direction::Received, received.empty() ? text : received);
        return text;
    }
    // A write to a closed port is skipped; an empty text writes nothing. What the line cannot take at once
    // waits and goes out later; the session log records it when it goes.
    void Output(std::u16string_view text) {
        if (m_line.isOpen() && !text.empty())
            m_line.write(text);
    }
    // OutBufferCount = 0: the transmit-buffer reset; bytes already written are never dropped.
    void resetOutBuffer() {
        if (m_line.isOpen())
            m_line.resetOutput();
    }
    // The open line broke (a write or read found the device gone); the port is still to be closed.
    bool lineBroken() const { return m_line.isOpen() && m_line.broken(); }
    // Characters written that the switch has not taken for more than a second.
    bool outputStalled() const { return m_line.isOpen() && m_line.stalled(); }
    std::size_t outputWaiting() const { return m_line.isOpen() ? m_line.waiting() : 0; }
    // Drops the characters that wait to go out; how many.
    std::size_t dropWaiting() { return m_line.isOpen() ? m_line.dropWaiting() : 0; }
    // A break of `ms` on the line after what was written; the session log records it as it starts.
    void sendBreak(int ms) {
        if (m_line.isOpen())
            m_line.sendBreak(ms);
    }
    ports::SerialLine &line() { return m_line; }
    // Successful openings so far: tells one period of a closed port from the next.
    int opens() const { return m_opens; }
    // The serial number of the adapter the last successful opening reached (empty: the system reports none).
    const Text &adapter() const { return m_adapter; }
    int readLimit() const {
        if (InputLen > 0 && InBufferSize > 0)
            return std::min(InputLen, InBufferSize);
        return InputLen > 0 ? InputLen : InBufferSize;
    }

    ports::SessionLog *sessionLog() const { return m_log; }

private:
    void log(ports::Direction d, std::u16string_view text) {
        if (m_log && !text.empty())
            m_log->append(CommPort, d, m_clock.localMillis(), text);
    }
    ports::SerialLine &m_line;
    ports::SessionLog *m_log;
    ports::Clock &m_clock;
    int m_opens = 0;
    Text m_adapter;
};

// Control properties the behaviours read and write; the window shows them after every handler.
struct Control {
    double Left = 0, Top = 0, Width = 0, Height = 0;
    bool Visible = true;
    ports::Rect rect() const { return {Left, Top, Width, Height}; }
};
struct LabelControl : Control {
    Text Caption;
    double FontSize = 0;
};
struct TextBoxControl : Control {
    app::Text Text;
    bool Locked = false;
    std::uint32_t BackColor = 0xFFFFFF;
};
struct OptionControl : Control {
    app::Text Caption;
    bool Value = false;
};
struct FormControl {
    Text Caption = u"Skarvel 串口通信";
    bool KeyPreview = false;
    std::uint32_t BackColor = 0x8000000F;
    double Width = 0, Height = 0;             // outer size in twips, read by the layout
    double ScreenWidth = 0, ScreenHeight = 0; // in twips
    bool focusOption2 = false;                // focus to Option2 is wanted
};

constexpr std::uint32_t rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

// Everything the platform provides, handed to the window at construction.
struct Platform {
    ports::SerialLine &serial;
    ports::Pane &richTextBox1;
    ports::Pane &richTextBox2;
    ports::Pane &richTextBox3;
    ports::Surface &surface;
    ports::Dialogs &dialogs;
    ports::Clock &clock;
    ports::Timers &timers;
    ports::EventPump &events;
    ports::AppFolder &folder;
    ports::Clipboard &clipboard;
    ports::SessionLog *sessionLog = nullptr; // none: nothing is logged
};

struct Form1 : Form1State, Module1 {
    explicit Form1(const Platform &p);

    MSCommControl MSComm1;
    ports::Pane &RichTextBox1;
    ports::Pane &RichTextBox2;
    ports::Pane &RichTextBox3;
    LabelControl Label1;
    LabelControl Label2;
    TextBoxControl Text1;
    std::array<OptionControl, 4> Option1;
    OptionControl Option2;
    Control Image1;
    FormControl Me;

    ports::Surface &surface;
    ports::Dialogs &dialogs;
    ports::Clock &clock;
    ports::Timers &timers;
    ports::EventPump &events;
    ports::AppFolder &folder;
    ports::Clipboard &clipboard;

    // Additions of our own: notices the operator gets once rather than on every event.
    bool pageLogFailureShown = false;
    // Of our own: the upgrade's scripts as read before the receive event's wait, and its once-per-upgrade
    // notices.
    struct UpgradeScripts {
        // BIOS, OS and test script as last read, with the size and time they had then: a file whose size and
        // modification time are unchanged is not read again.
        struct Script {
            ports::FileText file;
            std::optional<ports::FileStamp> stamp; // nullopt: not read yet, or missing when it was
        };
        std::array<Script, 3> scripts;
        unsigned reported = 0;    // files already reported since machine control was switched on
        bool stepRunning = false; // a step never runs inside another
        bool completed = false;   // the upgrade completed in this run of machine control
    } upgrade;
    // Of our own: characters of the page text (Label2) already in the page log; the page text keeps growing
    // in machine control.
    std::size_t pageLogged = 0;
    // Of our own: "%" in a row at the end of the last batch shown in manual control (a progress run may go on
    // in the next batch).
    std::size_t progressRunBefore = 0;
    // Of our own: the file dialog keeps its last file name from one opening to the next.
    Text CommonDialog1FileName;
    // Of our own: a port that vanished while open is watched for until it comes back, then reopened with the
    // same line settings.
    struct PortWatch {
        bool watching = false;
        bool settling = false; // seen back; reopened at the next tick if still there
        int port = 0;
        Text settings;
        Text adapter; // the serial number of the adapter that was open (empty: the system reported none)
        Text refused; // the other adapter found at the port and not opened (its serial number), as last said
    } portWatch;
    // Of our own: the opening (MSComm1.opens()) after which the operator was told that typed lines are not
    // sent while the port is closed; told once per closed period.
    int closedNoticeAt = -1;
    // Of our own: the line's MAC pool when the program's folder holds pool.conf; without it MAC writing keeps
    // to the folder's own list, counter and log.
    struct MacPoolUse {
        ports::MacPool *pool = nullptr; // the line's pool; none: the folder's own list
        std::unique_ptr<ports::MacPool>
            folder;                        // the folder's own list, counter and log, made when first used
        Text problem;                      // pool.conf was refused (why): MAC mode does not start
        std::optional<ports::PoolRow> row; // the row the switch at hand is written with
        bool asked = false;                // the switch is at its prompt and the pool has not given its row
        Text shown;                        // the pool's trouble as last shown in Label1
    } macPool;
    // Of our own: the record of the switch being handled in machine control (receive/units.h).
    struct Units {
        Text bench;                           // this bench's name in the records
        ports::UnitRecords *server = nullptr; // where records go besides the daily file (the pool's server)
        bool open = false;                    // a switch is being handled
        bool watchdog = false;                // its watchdog reported
        std::int64_t startedMs = 0;           // its start on the session log's clock
        ports::UnitRecord record;
    } units;
    // Of our own: what MAC writing has seen of the line, independent of the pane: the text the switch sent
    // since the current switch's wait began (fed by the receive event in machine control, and while a command
    // awaits its confirmation in any mode).
    struct MacLine {
        Text seen;
        std::size_t stepFrom = 0; // where the step looks for the boot banner and the prompt
        std::size_t identityFrom =
            0;                     // where the switch at hand's own text begins: its serial is read from here
        std::size_t commandAt = 0; // while the command awaits its confirmation: where the reply begins
        bool bannerNeeded = false; // the next switch is taken only once it is seen booting
        Text notice;               // shown under the sending notice: a restart, a row in doubt
        Text doubt;                // the last row found in doubt, for the status line
        // What was decided at the switch's prompt (after any question), kept until the command goes out or
        // the switch boots again: nothing yet, ask the pool for this switch's row, send `planRow` again to
        // `planTo`, or leave this switch alone.
        enum class Plan { None, Claim, Resend, Skip } plan = Plan::None;
        ports::PoolRow planRow;
        ports::SwitchMark planTo;
    } macLine;
    // Of our own: MAC writing's records as the program's folder holds them (receive/macrecord.h).
    struct MacLogEntry {
        Text serial;       // the list's serial number
        Text mac;          // the address as written
        Text key;          // the address as compared
        Text switchSerial; // the serial number the switch printed; empty: none, or a log of two columns
        Text time;         // when it was written; empty in a log of two columns
    };
    struct MacBinding {
        ports::PoolRow row;
        ports::SwitchMark to;
    };
    struct MacRecord {
        std::vector<MacLogEntry> log;                    // every log line that names an address, in order
        std::unordered_map<Text, std::size_t> byAddress; // address as compared -> its last log line
        std::unordered_map<Text, std::size_t> bySwitch;  // switch serial in lower case -> its last log line
        std::vector<Text> partial;       // log lines that hold no whole address (cut by a power loss)
        bool logCut = false;             // the log's last line has no line end
        std::unordered_set<Text> doubt;  // addresses (as compared) in doubt
        std::optional<MacBinding> bound; // the row sent to a switch and not confirmed
        int rewriteRow = -1;             // the logged row the operator chose to write again
        bool counterRead = true;         // /macna.txt was read at start-up
    } macRecord;
    // Of our own: the script being sent line by line, for the status line (count 0: none).
    struct ScriptProgress {
        Text name;
        int line = 0, count = 0;
    } sending;
    // Of our own: the session log's failure was told.
    bool sessionLogFailureShown = false;
    // Of our own: the abort key or button was pressed, or the window was asked to close, while a handler ran:
    // a paced sender stops before its next write.
    struct StopSending {
        bool abort = false;
        bool quit = false;
    } stopSending;
    // Of our own: a paced send the abort key stopped part way, for the abort's message.
    struct SendCut {
        Text name;
        bool characters = false; // counted in characters (a typed line), not in lines
        int sent = 0, count = 0;
    };
    std::optional<SendCut> sendCut;
    // Of our own: a message the status line keeps (an abort's, a send the line's loss cut, a break sent):
    // until something starts that the abort key would end, or, when it was said while such a thing ran, until
    // the next script is sent.
    struct StatusNotice {
        Text text;
        bool whileActive = false;
    } statusNotice;
};

} // namespace app
