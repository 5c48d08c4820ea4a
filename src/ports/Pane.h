#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ports {

// A rectangle in twips (15 twips are one pixel).
struct Rect {
    double left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Rect &) const = default;
};

// A rich-text pane (RichTextBox1..3). Positions are 0-based character offsets, as SelStart counts them.
// Contract: text() is exactly what was put in, character for character; a caret beyond the text sits at its
// end; insertAtCaret puts the text at the caret and leaves the caret behind it.
class Pane {
public:
    virtual ~Pane() = default;
    virtual const std::u16string &text() const = 0;
    virtual void setText(std::u16string_view text) = 0;
    virtual std::size_t selStart() const = 0;
    virtual void setSelStart(double pos) = 0;
    virtual void insertAtCaret(std::u16string_view text) = 0;
    virtual std::u16string selectedText() const = 0;
    virtual bool visible() const = 0;
    virtual void setVisible(bool visible) = 0;
    virtual Rect geometry() const = 0;
    virtual void setGeometry(const Rect &r) = 0;
    // Word wrap at the pane's width; off: long lines run on and the pane scrolls sideways.
    virtual void setWordWrap(bool on) = 0;
    virtual void setBackColor(std::uint32_t rgb) = 0;
};

// The text model shared by the Qt pane and the test pane: an exact copy of the pane's characters.
class PaneModel : public Pane {
public:
    const std::u16string &text() const override { return m_text; }
    void setText(std::u16string_view text) override;
    std::size_t selStart() const override { return m_caret; }
    void setSelStart(double pos) override;
    void insertAtCaret(std::u16string_view text) override;
    std::u16string selectedText() const override { return m_text.substr(m_caret, m_selLength); }
    bool visible() const override { return m_visible; }
    void setVisible(bool visible) override { m_visible = visible; }
    Rect geometry() const override { return m_rect; }
    void setGeometry(const Rect &r) override { m_rect = r; }
    void setWordWrap(bool on) override { m_wordWrap = on; }
    bool wordWrap() const { return m_wordWrap; }
    void setBackColor(std::uint32_t rgb) override { m_backColor = rgb; }
    std::uint32_t backColor() const { return m_backColor; }
    // For the pane's own selection (mouse, tests).
    void select(std::size_t start, std::size_t length);

protected:
    // Told after every change of the text: `at` is where `removed` characters gave way to `inserted`.
    virtual void textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) {
        (void)at, (void)removed, (void)inserted;
    }

private:
    // A text that grows past its room goes to room for kRoom characters at once, not to twice its size: the
    // memory is only the system's promise until the text reaches it, and the text is not copied into fresh
    // memory at every doubling (touching a page for the first time is what growing text costs most).
    static constexpr std::size_t kRoom = std::size_t{1} << 22;
    void makeRoom(std::size_t size);
    std::u16string m_text;
    std::size_t m_caret = 0;
    std::size_t m_selLength = 0;
    bool m_visible = true;
    bool m_wordWrap = true;
    std::uint32_t m_backColor = 0xFFFFFF;
    Rect m_rect;
};

} // namespace ports
