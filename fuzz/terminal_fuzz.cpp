// Random received batches and key sequences through the receive event and the four key handlers of both
// consoles, on a whole window's data. In manual control every batch is also run through the rules applied one
// character at a time, on a twin window: the two must agree. The tables never change size and the cursors
// stay within them.
#include "fakes/fakes.h"
#include "input/keyboard.h"
#include "receive/oncomm.h"
#include "unit/receive_reference.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

struct Reader {
    const std::uint8_t *data;
    std::size_t size;
    std::size_t at = 0;
    bool more() const { return at < size; }
    std::uint8_t byte() { return at < size ? data[at++] : 0; }
};

// Bytes become characters: NUL, every control character, the characters the rules look for, the replacement
// character and lone surrogates of a broken multi-byte sequence, and CJK.
char16_t character(std::uint8_t b) {
    static const char16_t special[] = {u'#',   u'\r',  u'\n',  u'%',   u':',  u'3',
                                       0xFFFD, 0xD800, 0xDC00, 0x4E2D, 0x20AC};
    if (b >= 0xF0)
        return special[(b - 0xF0) % (sizeof special / sizeof special[0])];
    return static_cast<char16_t>(b);
}

// A window's data on the doubles, made once (its tables are large) and put back to the state right after
// start-up before every input, so that each input runs from the same start.
struct Window {
    fakes::TestForm t;
    app::Form1State state;
    struct Cells {
        int cmdcount, cmdpos;
        bool recall;
        double selpos;
        bool tabcr;
        double tline;
        int lastcom;
    } module{};
    app::LabelControl label1, label2;
    app::FormControl me;
    Window() {
        t.load();
        t.f.zuobiaox = t.f.Label1.Left;
        t.f.zuobiaoy = t.f.Label1.Top;
        state = t.f;
        module = {t.f.cmdcount, t.f.cmdpos, t.f.recall, t.f.selpos, t.f.tabcr, t.f.tline, t.f.lastcom};
        label1 = t.f.Label1, label2 = t.f.Label2, me = t.f.Me;
    }
    void reset() {
        static_cast<app::Form1State &>(t.f) = state;
        // The tables these handlers and the procedures' steps fill; the MAC list's tables are loaded whole
        // whenever they are used.
        for (auto *table : {&t.f.keyline, &t.f.rxchars, &t.f.bsline})
            table->clearRows(0, table->size());
        for (auto &entry : t.f.cmdhist)
            if (!entry.empty())
                entry.clear();
        t.f.cmdcount = module.cmdcount, t.f.cmdpos = module.cmdpos, t.f.recall = module.recall;
        t.f.selpos = module.selpos, t.f.tabcr = module.tabcr, t.f.tline = module.tline;
        t.f.lastcom = module.lastcom;
        t.f.Label1 = label1, t.f.Label2 = label2, t.f.Me = me;
        t.serial.writes.clear();
        t.serial.input.clear();
        t.serial.resets = 0;
        if (!t.serial.open_)
            t.f.MSComm1.setPortOpen(true);
        t.rtb1.setText(u"");
        t.rtb1.setVisible(false);
        t.surface.drawn.clear();
        t.surface.clsCount = 0;
        t.clock.waits.clear();
        t.events.actions.clear();
        t.clipboard.content.clear();
        t.dialogs.answers.clear();
        for (int i = 0; i < 64; ++i)
            t.dialogs.answers.push_back(static_cast<ports::Answer>(i % 4));
        t.dialogs.files.assign(8, u"");
        t.folder.rewrite(u"/110.txt", u"\r\n");
    }
};

void check(bool ok) {
    if (!ok)
        std::abort();
}

void sameState(Window &a, Window &b) {
    check(a.t.rtb1.text() == b.t.rtb1.text());
    check(a.t.rtb1.selStart() == b.t.rtb1.selStart());
    check(a.t.f.Label2.Caption == b.t.f.Label2.Caption);
    check(a.t.surface.drawn.size() == b.t.surface.drawn.size());
    check(a.t.surface.text() == b.t.surface.text());
    check(a.t.serial.wire() == b.t.serial.wire());
    check(a.t.f.goodgirl == b.t.f.goodgirl && a.t.f.ib == b.t.f.ib && a.t.f.outs == b.t.f.outs);
    check(a.t.f.tabcr == b.t.f.tabcr && a.t.f.bub == b.t.f.bub && a.t.f.ddm == b.t.f.ddm);
    check(a.t.f.zuobiaox == b.t.f.zuobiaox && a.t.f.zuobiaoy == b.t.f.zuobiaoy);
    check(a.t.f.Me.Caption == b.t.f.Me.Caption);
}

// The row tables (keyline, rxchars) refuse a row past their end by throwing, which ends the run as a crash.
void tablesBounded(const app::Form1 &f) {
    check(f.cmdhist.size() == app::Module1::kCmdhist + 1u);
    check(f.cmdcount >= 0 && f.cmdcount <= app::Module1::kCmdhist);
    check(f.cmdpos <= app::Module1::kCmdhist + 1);
    check(f.ib >= 0 && f.ib <= app::Module1::kKeyline + 1);
}

const int kCodes[] = {8,  9,  13, 27, 38, 40,  66,  88,  68,  69,  86,
                      79, 70, 72, 83, 75, 'a', '#', ' ', 'c', 'l', 's'};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Reader in{data, size};
    static const std::unique_ptr<Window> a = std::make_unique<Window>(), b = std::make_unique<Window>();
    a->reset();
    b->reset();
    const std::uint8_t flags = in.byte();
    for (Window *w : {a.get(), b.get()}) {
        auto &f = w->t.f;
        f.ctrlb = flags & 1;
        f.ctrlc = flags & 2;
        f.outs = !(flags & 4);
        f.tabcr = flags & 8;
        f.tnt = flags & 16;
        f.bs = flags & 32;
        f.os = flags & 64;
        f.sd = flags & 128;
        f.ntf = (flags & 3) == 0 ? u"#" : (flags & 3) == 1 ? u"" : u"\r\nsw#sh";
        if ((flags & 12) == 4)
            f.MSComm1.setPortOpen(false); // writes to a closed port are skipped
    }
    for (int ops = 0; in.more() && ops < 64; ++ops) {
        const std::uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2: { // a batch
            std::u16string batch;
            for (int n = in.byte(); n > 0 && in.more(); --n)
                batch += character(in.byte());
            if (op & 8 && !batch.empty()) // a flood above the character table
                while (batch.size() <= 12000)
                    batch += batch;
            for (Window *w : {a.get(), b.get()}) {
                w->t.serial.input.push_back(batch);
                w->t.f.MSComm1.CommEvent = 2;
            }
            if (!a->t.f.ctrlb && !b->t.f.ctrlb) {
                receive::MSComm1_OnComm(a->t.f);
                reference::manualControl(b->t.f);
                sameState(*a, *b);
            } else {
                receive::MSComm1_OnComm(a->t.f);
                receive::MSComm1_OnComm(b->t.f);
            }
            break;
        }
        case 3: { // the clipboard for Ctrl+V
            std::u16string text;
            for (int n = in.byte() % 16; n > 0; --n)
                text += character(in.byte());
            a->t.clipboard.content = b->t.clipboard.content = text;
            break;
        }
        default: { // a key in one of the consoles
            const std::uint8_t k = in.byte();
            const int code = k < 200 ? kCodes[k % (sizeof kCodes / sizeof kCodes[0])] : k;
            const int shift = in.byte() % 4;
            const bool pane = op & 8;
            for (Window *w : {a.get(), b.get()}) {
                int down = code, press = (shift & 2) && code >= 'A' && code <= 'Z' ? code - 64 : code;
                if (pane) {
                    input::RichTextBox1_KeyDown(w->t.f, down, shift);
                    input::RichTextBox1_KeyPress(w->t.f, press);
                } else {
                    input::Form_KeyDown(w->t.f, down, shift);
                    input::Form_KeyPress(w->t.f, press);
                }
            }
            break;
        }
        }
        tablesBounded(a->t.f);
    }
    return 0;
}
