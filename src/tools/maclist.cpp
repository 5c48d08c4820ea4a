#include "tools/maclist.h"

namespace tools {

void query1(app::Form1& f, const app::Text& qqrs) { (void)f, (void)qqrs; }
void devision1(app::Form1& f) { (void)f; }
void RichTextBox3_DblClick(app::Form1& f) { (void)f; }

} // namespace tools
