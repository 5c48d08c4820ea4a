#include "input/printboy.h"

#include "app/startup.h"
#include "legacy/text.h"

namespace input {

namespace {

void newLine(app::Form1 &f) {
    f.zuobiaox = f.Label1.Left;
    f.zuobiaoy = f.zuobiaoy + f.yien;
}

} // namespace

void penToCorner(app::Form1 &f) {
    f.zuobiaox = f.Label1.Left;
    f.zuobiaoy = f.Label1.Top;
}

void printboy(app::Form1 &f, std::u16string_view girl) {
    const double right = f.Label1.Left + f.Label1.Width;
    if (f.zuobiaox > right)
        newLine(f);
    if (static_cast<float>(f.zuobiaoy) > static_cast<float>(f.Label1.Top + f.Label1.Height)) {
        app::delay(f, 1);
        f.surface.cls();
        if (f.dochang) {
            if (!f.folder.append(u"/110.txt", f.Label2.Caption, false) ||
                !f.folder.append(u"/110.txt", legacy::CRLF, false))
                app::reportPageLogFailure(f);
            if (!f.ctrlb)
                f.Label2.Caption.clear();
        }
        penToCorner(f);
    }
    const char16_t lineBreak = f.ufo.empty() ? char16_t(0) : f.ufo[0];
    for (std::size_t i = 0; i < girl.size(); ++i) {
        const std::u16string_view ch = girl.substr(i, 1);
        if (f.ufo.empty() || ch[0] != lineBreak) {
            f.surface.print(static_cast<float>(f.zuobiaox), static_cast<float>(f.zuobiaoy), ch);
            f.zuobiaox = f.zuobiaox + f.surface.textWidth(ch) + 18;
            if (f.zuobiaox > right)
                newLine(f);
        } else {
            newLine(f);
            f.surface.print(static_cast<float>(f.zuobiaox), static_cast<float>(f.zuobiaoy), ch);
        }
    }
}

} // namespace input
