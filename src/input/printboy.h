// The form console's renderer: draws text on the window's surface inside Label1's rectangle, wraps, pages,
// and logs full pages to the page log /110.txt.
#pragma once

#include "app/Form1.h"

namespace input {

void printboy(app::Form1 &f, std::u16string_view girl);
// The renderer's pen back to the top-left corner of the text area.
void penToCorner(app::Form1 &f);
// The page text (Label2's caption) replaced as a whole, emptied by default: none of it is in the page log.
void setPageText(app::Form1 &f, app::Text text = {});

} // namespace input
