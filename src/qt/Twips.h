// The window's unit of length: its layout and drawing count in twips, 15 to a pixel.
#pragma once

namespace qtui {

constexpr double kTwips = 15.0;

} // namespace qtui
