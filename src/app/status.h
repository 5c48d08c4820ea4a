// What the window shows of the state beyond the legacy controls: whether the port is open (in the caption and
// the port box's colour, until it is open again) and, on the status line, what an active procedure is doing.
// Pure functions of the window's data.
#pragma once

#include "app/Form1.h"

#include <cstdint>

namespace app {

// The caption as shown: the window's caption, and while the port is closed, a word saying so.
Text shownCaption(const Form1 &f);
// The port box's background: its own colour while the port is open, a warning colour while it is closed.
std::uint32_t portBoxColor(const Form1 &f);
constexpr std::uint32_t kClosedPortColor = rgb(255, 150, 150);

} // namespace app
