// The window's data shown on its widgets: after every handler the view copies what changed in the Form1's
// controls, caption, colours and status line into the Qt widgets, and nothing else. It only reads the model
// and never runs a behaviour.
#pragma once

#include "app/Form1.h"
#include "app/status.h"
#include "qt/Twips.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

#include <array>
#include <cstdint>
#include <optional>

namespace qtui {

class QtSurface;

// A colour of the window's data (0xRRGGBB) as Qt's.
QColor rgbColor(std::uint32_t rgb);

class Form1View {
public:
    struct Widgets {
        QMainWindow *window = nullptr;
        QtSurface *surface = nullptr;
        QLabel *label1 = nullptr;
        QLineEdit *text1 = nullptr;
        std::array<QPushButton *, 4> option1{};
        QPushButton *option2 = nullptr;
        QLabel *statusProcedures = nullptr;
        QLabel *statusPort = nullptr;
        QPushButton *abort = nullptr;
    };

    explicit Form1View(const Widgets &w) : m_w(w) {}

    // Shows the controls and the status line as the model has them.
    void show(const app::Form1 &f);
    // Shows the status line; `paintNow`: from inside a handler, where no event paints it.
    void showStatus(const app::StatusLine &s, bool paintNow);

    static QRect pixels(const app::Control &c);

private:
    Widgets m_w;
    // The colours last applied to the surface's background and the port box (none yet, or a system colour).
    std::optional<std::uint32_t> m_shownBackColor;
    std::optional<std::uint32_t> m_shownBoxColor;
};

} // namespace qtui
