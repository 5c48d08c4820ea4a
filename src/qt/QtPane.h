#pragma once

#include "ports/Pane.h"
#include "qt/PaneView.h"

#include <QPointer>

namespace qtui {

// A rich-text pane: the model keeps the exact characters (the procedures search them) and a PaneView shows
// them straight from the model, one shown character for each of them, so positions are the same in both. The
// view paces its drawing by `time`.
class QtPane : public ports::PaneModel {
public:
    explicit QtPane(QWidget *parent, ViewTime &time = ViewTime::real());
    ~QtPane() override;
    QtPane(const QtPane &) = delete;
    QtPane &operator=(const QtPane &) = delete;
    PaneView *widget() const { return m_widget; }

    void setVisible(bool visible) override;
    void setGeometry(const ports::Rect &r) override;
    void setWordWrap(bool on) override;
    void setBackColor(std::uint32_t rgb) override;
    std::u16string selectedText() const override;

    // Whether the widget has taken every change of the model.
    bool widgetInSync() const { return m_widget->inSync(); }

protected:
    void textChanged(std::size_t at, std::size_t removed, std::u16string_view inserted) override;

private:
    QPointer<PaneView> m_widget; // owned by the parent, which may delete it a moment after the pane
};

} // namespace qtui
