/*
 * Holds the out-of-line members of the main window's data: the lazily grown MAC field table, the
 * serial control's open and close, and the design-time layout of the controls. `macfield` grows a
 * row when it is written, while `macfieldValue` reads without growing. `setPortOpen` logs unread
 * input before it closes, and checks the port and settings before it opens.
 */
#include "app/Form1.h"

#include "legacy/text.h"

namespace app {

Text &Module1::macfield(int r, int f) {
    auto &row = m_macfield.at(static_cast<std::size_t>(r));
    // A row grows only up to column kMacfieldCols: f = 180 resizes it to 181 cells, while f = 181
    // throws. A row outside 0..kMacline throws from at().
    if (row.size() <= static_cast<std::size_t>(f)) {
        if (f > kMacfieldCols)
            throw std::out_of_range("macfield column");
        row.resize(static_cast<std::size_t>(f) + 1);
    }
    return row[static_cast<std::size_t>(f)];
}

Text Module1::macfieldValue(int r, int f) const {
    // Reads never create cells, and a row or column out of range gives an empty text instead of
    // throwing.
    if (r < 0 || r > kMacline || f < 0)
        return {};
    const auto &row = m_macfield[static_cast<std::size_t>(r)];
    return static_cast<std::size_t>(f) < row.size() ? row[static_cast<std::size_t>(f)] : Text();
}

void MSCommControl::setPortOpen(bool open) {
    if (!open) {
        // What the line took from the system and no receive event read is in the session log all the same.
        // A character cut off by the close is logged as the bytes that came of it.
        if (m_line.isOpen()) {
            // flushHeld runs before the read, so whatever it releases is read and logged along
            // with the rest.
            m_line.flushHeld();
            std::u16string received;
            const Text text = m_line.readReceived(0, received);
            // The line's raw received form is logged when it supplies one; otherwise the returned
            // text is logged.
            log(ports::Direction::Received, received.empty() ? text : received);
        }
        m_line.close();
        return;
    }
    // Opening a port that is already open is refused with 8005 before the settings are parsed.
    if (m_line.isOpen())
        throw CommError{kCommPortOpen};
    ports::LineSettings s;
    if (!ports::parseLineSettings(Settings, s))
        throw CommError{kCommBadSettings};
    // Port numbers outside 1..16384 give 8002 without asking the line.
    if (CommPort < 1 || CommPort > 16384)
        throw CommError{kCommInvalidPort};
    switch (m_line.open(CommPort, s)) {
    case ports::OpenResult::Ok:
        // This is counted only on success, so opens() changes once for each period the port is
        // open.
        ++m_opens;
        m_adapter = m_line.adapterSerial(CommPort);
        return;
    case ports::OpenResult::InvalidPort:
        throw CommError{kCommInvalidPort};
    case ports::OpenResult::Failed:
        throw CommError{kCommCannotOpen};
    }
}

Form1::Form1(const Platform &p)
    : MSComm1(p.serial, p.sessionLog, p.clock), RichTextBox1(p.richTextBox1), RichTextBox2(p.richTextBox2),
      RichTextBox3(p.richTextBox3), surface(p.surface), dialogs(p.dialogs), clock(p.clock), timers(p.timers),
      events(p.events), folder(p.folder), clipboard(p.clipboard) {
    // Design-time placement and captions (twips).
    auto place = [](Control &c, double l, double t, double w, double h) {
        c.Left = l, c.Top = t, c.Width = w, c.Height = h;
    };
    place(Label1, 240, 360, 13068, 7512);
    Label1.FontSize = 16.8;
    place(Label2, 720, 240, 13212, 492);
    Label2.Caption = u"Label2";
    Label2.Visible = false;
    place(Text1, 13320, 2760, 612, 480);
    Text1.Text = u"1";
    place(Option1[0], 13320, 3600, 612, 492);
    Option1[0].Caption = u"bs";
    place(Option1[1], 13320, 4440, 612, 492);
    Option1[1].Caption = u"os";
    place(Option1[2], 13320, 5280, 612, 492);
    Option1[2].Caption = u"sda";
    place(Option1[3], 13440, 960, 372, 1332);
    Option1[3].Caption = u"定时输入";
    place(Option2, 13320, 6120, 612, 492);
    Option2.Caption = u"人";
    place(Image1, 2160, 1680, 10332, 5412);
    Image1.Visible = false;
    RichTextBox2.setText(u"RichTextBox2");
    RichTextBox3.setText(u"RichTextBox3");
}

} // namespace app
