// The unattended upgrade against whatever a switch may print: any sequence of batches made of the prompts and
// stray characters, any starting stage, any answers, some script files missing. It must never crash, never
// send a script it could not read, and send the BIOS script once per BIOS stage.
#include "fakes/fakes.h"
#include "receive/upgrade.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

const char16_t *const kPieces[] = {u"BIOS BOOTING[Ctrl+B Enter BIOS]...",
                                   u"[Skarvel-BIOS: Boot]: ",
                                   u"BIOS upgrade successfully done!",
                                   u"Please TURN OFF the power and RESTART again.",
                                   u"System upgrade OK,Please reboot device now",
                                   u"Ctrl+E to RESTART again.",
                                   u"Username: ",
                                   u"[OK]",
                                   u"Boot]",
                                   u"\r\n"};
constexpr std::size_t kPieceCount = sizeof kPieces / sizeof kPieces[0];

std::size_t count(const std::u16string &wire, std::u16string_view marker) {
    std::size_t n = 0;
    for (auto p = wire.find(marker); p != std::u16string::npos; p = wire.find(marker, p + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2)
        return 0;
    fakes::TestForm t;
    const std::uint8_t files = data[0], stage = data[1];
    if (files & 1)
        t.dir.write("BIOS.txt", "alphamark 1\r\nalphamark 2\r\n\r\n");
    if (files & 2)
        t.dir.write("OS.txt", "betamark\r\n\r\n");
    if (files & 4)
        t.dir.write("test.txt", "gammamark\r\n\r\n");
    t.load();
    auto &f = t.f;
    f.ctrlb = true;
    f.rongchuobs = stage & 1, f.holdbios = stage & 2, f.biosos = stage & 4, f.rongchuoos = stage & 8;
    f.holdos = stage & 16, f.configbo = stage & 32, f.configrestart = stage & 64;

    std::size_t i = 2;
    while (i < size && f.ctrlb) {
        // One batch: pieces and stray characters up to a 0xFF byte.
        std::u16string batch;
        for (; i < size && data[i] != 0xFF; ++i)
            batch += data[i] < 0x80 ? std::u16string(kPieces[data[i] % kPieceCount])
                                    : std::u16string(1, static_cast<char16_t>(data[i] - 0x60));
        ++i;
        const std::uint8_t answers = i < size ? data[i++] : 0;
        t.dialogs.answers.clear();
        for (int k = 0; k < 4; ++k)
            t.dialogs.answers.push_back((answers >> k) & 1 ? ports::Answer::Yes : ports::Answer::No);

        const bool holdbiosBefore = f.holdbios;
        const auto biosBefore = count(t.serial.wire(), u"alphamark 1");
        receive::upgradePrepare(f);
        t.rtb1.setSelStart(f.goodgirl);
        t.rtb1.insertAtCaret(batch);
        receive::upgradeStep(f);
        const auto biosSent = count(t.serial.wire(), u"alphamark 1") - biosBefore;
        if (biosSent > 1 || (biosSent == 1 && (holdbiosBefore || !f.holdbios)))
            std::abort(); // the BIOS script goes out once, exactly when its stage begins
    }
    const auto wire = t.serial.wire();
    if ((!(files & 1) && count(wire, u"alphamark")) || (!(files & 2) && count(wire, u"betamark")) ||
        (!(files & 4) && count(wire, u"gammamark")))
        std::abort(); // a script that could not be read was sent
    return 0;
}
