// Random \MACautro.txt contents through the MAC list extraction and one MAC step on the row it gives: no
// crash, no sanitizer report, the tables within their bounds and the listing in step with them.
#include "fakes/fakes.h"
#include "receive/mac.h"
#include "tools/maclist.h"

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
    fakes::TestForm &t = form();
    t.dir.write("MACautro.txt", std::string(reinterpret_cast<const char *>(data), size));
    t.dialogs.answers.assign(4, ports::Answer::Ok);
    t.dialogs.shown.clear();

    const bool loaded = tools::query1(t.f, u"00") && tools::devision1(t.f);
    check(t.f.lmc >= 0 && t.f.lmc <= tools::kMacRowsMax);
    if (loaded) {
        const auto m = static_cast<std::size_t>(t.f.lmc);
        check(t.f.macline[m] == u"\t\t");
        for (std::size_t i = 0; i < m; ++i)
            check(t.f.macline[i].size() >= 3 && t.f.macline[i].front() == u'\t' &&
                  t.f.macline[i].back() == u'\t');
        const std::string listing = t.dir.read("betweenp.txt");
        std::size_t lines = 0;
        for (std::size_t p = listing.find("\r\n"); p != std::string::npos; p = listing.find("\r\n", p + 2))
            ++lines;
        check(lines >=
              m + 1); // a row may hold a CR LF of its own only through a lone LF, never: at least m + 1
    }

    // One MAC step at the BIOS prompt on a row picked by the input.
    t.f.ctrlb = true;
    t.f.ctrlc = loaded;
    t.f.macbios = false;
    t.f.macna = size % 5;
    t.f.macLine = {};
    t.serial.writes.clear();
    receive::macStep(t.f, size % 2 ? u"[Boot]: " : u"x.2.[Boot]: ");
    if (t.f.macna >= t.f.lmc)
        check(t.serial.writes.empty()); // nothing is ever sent from beyond the list
    t.timers.setEnabled(ports::TimerId::Timer2, false);
    return 0;
}
