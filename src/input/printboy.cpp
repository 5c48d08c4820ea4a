/*
 * Draws text one character at a time on the surface inside Label1's rectangle. The pen position
 * zuobiaox/zuobiaoy is shared by printboy, newLine and penToCorner. When the pen passes the bottom
 * edge, the surface is cleared after a short delay. With dochang set, the page text gained since
 * pageLogged is appended to /110.txt. The pen then returns to the corner. setPageText replaces the
 * page text and marks none of it as logged.
 */
#include "input/printboy.h"

#include "app/startup.h"
#include "legacy/text.h"

#include <algorithm>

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

void setPageText(app::Form1 &f, app::Text text) {
    f.Label2.Caption = std::move(text);
    f.pageLogged = 0;
}

void printboy(app::Form1 &f, std::u16string_view girl) {
    const double right = f.Label1.Left + f.Label1.Width;
    if (f.zuobiaox > right)
        newLine(f);
    if (static_cast<float>(f.zuobiaoy) > static_cast<float>(f.Label1.Top + f.Label1.Height)) {
        app::delay(f, 1);
        f.surface.cls();
        if (f.dochang) {
            // Each page's text goes to the log once: in machine control the page text is kept and grows, and
            // only what came since the last page change is logged.
            const std::size_t from = std::min(f.pageLogged, f.Label2.Caption.size());
            // Either append failing is reported, but the page change still goes on.
            if (!f.folder.append(u"/110.txt", std::u16string_view(f.Label2.Caption).substr(from), false) ||
                !f.folder.append(u"/110.txt", legacy::CRLF, false))
                app::reportPageLogFailure(f);
            // Outside machine control the page text starts empty. With ctrlb set it is kept, and
            // only its current end is remembered as logged.
            if (!f.ctrlb)
                setPageText(f);
            else
                f.pageLogged = f.Label2.Caption.size();
        }
        penToCorner(f);
    }
    const char16_t lineBreak = f.ufo.empty() ? char16_t(0) : f.ufo[0];
    for (std::size_t i = 0; i < girl.size(); ++i) {
        const std::u16string_view ch = girl.substr(i, 1);
        // A character equal to ufo's first character starts a new line before it is drawn; when
        // ufo is empty, no character breaks the line.
        if (f.ufo.empty() || ch[0] != lineBreak) {
            f.surface.print(static_cast<float>(f.zuobiaox), static_cast<float>(f.zuobiaoy), ch);
            // The pen moves by the glyph's width plus 18, and wraps once it passes the right edge.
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
