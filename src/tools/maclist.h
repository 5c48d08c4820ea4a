// Extraction of the MAC list from \MACautro.txt.
#pragma once

#include "app/Form1.h"

namespace tools {

void query1(app::Form1& f, const app::Text& qqrs);
void devision1(app::Form1& f);
void RichTextBox3_DblClick(app::Form1& f);

} // namespace tools
