// Which key handlers a key reaches: the form console's (key preview on), then the focused control's own
// (the terminal pane's or the port box's), as the system's event model has it.
#pragma once

#include "app/Form1.h"
#include "qt/Form1Window.h"

namespace qtui {

enum class KeyTarget { Pane, PortBox, Other };

// Runs the handlers for one key: the key-down, then the key-press for a key that produces a character.
// True when a handler cancelled the key (the control then does not see it: no Tab focus move, no caret move).
bool dispatchKey(app::Form1 &f, KeyTarget target, const KeyCodes &k);

} // namespace qtui
