// The edit menu (mMain, "&Edit") as the terminal pane's context menu: its items act on the focused text
// control through the Qt widgets' own edit slots.
#pragma once

#include "tools/editmenu.h"

#include <QObject>
#include <QPointer>

#include <array>
#include <memory>

class QAction;
class QMenu;
class QWidget;

namespace qtui {

class Form1Window;

// The focused Qt control as the menu sees it: a QLineEdit is a text box, a pane's view a rich text box;
// anything else (or no focus) gives null.
std::unique_ptr<tools::EditTarget> editTargetFor(QWidget *focused, app::Form1 &f, const QWidget *text1);

class EditMenu : public QObject {
    Q_OBJECT
public:
    explicit EditMenu(Form1Window &window);
    ~EditMenu() override;

    QMenu *menu() const { return m_menu; }
    QAction *action(int index) const { return m_actions[static_cast<std::size_t>(index)]; }
    const tools::EditMenuItems &items() const { return m_items; }
    // Opens the menu at a position on the screen (the right button pressed in the terminal pane).
    void popup(const QPoint &globalPos);

private:
    void opening();
    void chosen(int index);

    Form1Window &m_window;
    QMenu *m_menu;
    std::array<QAction *, 6> m_actions{};
    tools::EditMenuItems m_items = tools::designedEditMenu();
    QPointer<QWidget> m_focused; // the control that had the focus when the menu opened
};

} // namespace qtui
