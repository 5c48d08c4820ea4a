#pragma once

#include "ports/Pane.h"

#include <QPlainTextEdit>

#include <memory>

namespace qtui {

// A rich-text pane shown by a QPlainTextEdit. The model keeps the exact characters (the procedures search
// them); the widget shows one character for each of them, so positions are the same in both and an insert
// anywhere is one cursor insert: LF is the line end, CR and other control characters show as nothing.
class QtPane : public ports::PaneModel {
public:
    explicit QtPane(QWidget *parent);
    QPlainTextEdit *widget() const { return m_widget; }

    void setVisible(bool visible) override;
    void setGeometry(const ports::Rect &r) override;
    void setWordWrap(bool on) override;
    void setBackColor(std::uint32_t rgb) override;
    std::u16string selectedText() const override;

protected:
    void textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) override;

private:
    static QString display(std::u16string_view text);
    void scrollToBottomLater();

    QPlainTextEdit *m_widget;
    class PanePaintPacer *m_pacer; // owned by the widget
    std::shared_ptr<bool> m_scrollPending = std::make_shared<bool>(false);
};

} // namespace qtui
