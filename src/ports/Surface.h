#pragma once

#include <filesystem>
#include <string_view>

namespace ports {

// The window's own surface, on which the form console draws. Lengths in twips.
// Contract: the surface keeps what was drawn since the last cls() and shows it whenever the window repaints;
// cls() removes the drawn text and keeps the background picture.
class Surface {
public:
    virtual ~Surface() = default;
    // Prints text with its top-left corner at (x, y) in the window's font, transparent background.
    virtual void print(double x, double y, std::u16string_view text) = 0;
    // Width of the text in the window's font.
    virtual double textWidth(std::u16string_view text) = 0;
    virtual void cls() = 0;
    // The persistent background picture, drawn at (x, y) stretched to w × h; an empty path removes it.
    // False when the picture cannot be loaded (the background is then left as it was).
    virtual bool setPicture(const std::filesystem::path &file, double x, double y, double w, double h) = 0;
    // Paints a picture once over the surface (not kept as background); false when it cannot be loaded.
    virtual bool paintPicture(const std::filesystem::path &file, double x, double y, double w, double h) = 0;
};

} // namespace ports
