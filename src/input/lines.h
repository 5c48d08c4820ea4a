// The line cutters and block sending shared by every script sender.
#pragma once

#include "app/Form1.h"

namespace input {

using app::Form1;
using app::Text;

// Cuts st at each CR into bsline(1..scn-1); the CR is dropped, an LF after it starts the next line, text
// after the last CR is not a line. More lines than the table holds are not stored.
void bsfun(Form1 &f, std::u16string_view st);
// Appends a CR to tst (the caller's text changes) and cuts it into tsline(1..tscn-1). A text of more lines
// than the table holds keeps its newest lines.
void tsfun(Form1 &f, Text &tst);
// Sends a block line by line, with any pending typed characters in front; copycontent ends up holding the
// text that was cut.
void copyandsend(Form1 &f, Text &copycontent);

} // namespace input
