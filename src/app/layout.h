// The window's layout on every resize, and the banner picture.
#pragma once

#include "app/Form1.h"

namespace app {

// Lays the window out for its outer size f.Me.Width × f.Me.Height (twips), restarts the renderer's pen at
// Label1's corner, paints the banner and arms Timer6 to paint it once more.
void Form_Resize(Form1 &f);
// Paints the banner again and switches Timer6 off.
void Timer6_Timer(Form1 &f);
// The banner: \top1.jpg scaled to the screen's size, painted from the window's corner. A picture that cannot
// be loaded is skipped; the window works on without it.
void paintBanner(Form1 &f);

} // namespace app
