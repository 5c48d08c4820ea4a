// Random page logs, current pages, text-area heights and sequences of mouse presses through the pager and the
// command-line paste: no crash, no sanitizer report, the page counter never below the newest page after a
// newer-page press, logging back on after the newest-page press, keyline's cursor within the table.
#include "fakes/fakes.h"
#include "input/pager.h"
#include "tools/editmenu.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

fakes::TestForm &form() {
    static fakes::TestForm *t = [] {
        auto *made = new fakes::TestForm;
        made->load();
        return made;
    }();
    return *t;
}

void check(bool ok) {
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 4)
        return 0;
    fakes::TestForm &t = form();
    // Header: the text area's height (0 .. 16383 twips), the number of presses, where the log ends.
    t.f.Label1.Height = static_cast<double>((data[0] << 8 | data[1]) & 0x3FFF);
    const std::size_t presses = std::min<std::size_t>(data[2] % 32, size - 4);
    const std::size_t body = size - 4 - presses;
    const std::size_t logBytes = body * data[3] / 256;
    const char *text = reinterpret_cast<const char *>(data + 4);
    t.dir.write("110.txt", std::string(text, logBytes));
    t.f.Label2.Caption = fakes::u16(std::string(text + logBytes, body - logBytes));
    t.surface.cls();
    // Now and then a command line already close to keyline's end, for the paste that does not fit.
    t.f.ib = (data[2] & 0x20) ? app::Module1::kKeyline - data[3] % 64 : 0;
    const std::uint8_t *press = data + 4 + body;
    for (std::size_t i = 0; i < presses; ++i) {
        const int button = 1 << (press[i] & 3); // 1, 2, 4 and 8 (no such button)
        const int shift = (press[i] >> 2) & 7;
        const double before = t.f.tn;
        if ((press[i] >> 5) == 7) {
            t.f.clip = true;
            t.clipboard.content = t.f.Label2.Caption;
            tools::mEdit_Click(t.f, tools::kPaste, nullptr);
            check(t.f.ib >= 0 && t.f.ib <= app::Module1::kKeyline + 1);
            continue;
        }
        input::Label1_MouseDown(t.f, button, shift);
        check(!t.f.dochang || (button == 4 && shift == 2 && t.f.Label1.Height >= 400));
        if (shift == 2 && t.f.Label1.Height >= 400) {
            if (button == 2)
                check(t.f.tn == std::max(before - 1, 1.0));
            if (button == 4)
                check(t.f.tn == 1 && t.f.dochang);
        }
    }
    t.f.tn = 1;
    t.f.ib = 0;
    return 0;
}
