/*
 * Builds the edit menu's Qt actions from the designed item list, and wraps the focused widget as
 * an edit target for the menu's handlers. As the menu is about to show, opening records the
 * focused widget and runs mMain_Click through the window's handler runner, which sets each item's
 * Enabled; the actions then copy those flags. A chosen item runs mEdit_Click on a target rebuilt
 * from that same recorded widget. Line edits pass undo, cut, paste and delete to QLineEdit, while
 * panes only copy.
 */
#include "qt/EditMenu.h"

#include "qt/Form1Window.h"
#include "qt/PaneView.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>

namespace qtui {

namespace {

// A text box. Text1 keeps the window's data in step with what the command did to the widget.
class LineEditTarget : public tools::EditTarget {
public:
    LineEditTarget(QLineEdit *edit, app::Form1 &f, bool isText1)
        : m_edit(edit), m_form(f), m_isText1(isText1) {}
    bool canUndo() const override { return !m_edit->isReadOnly() && m_edit->isUndoAvailable(); }
    // Counted in UTF-16 code units, as QString counts them; 0 when nothing is selected.
    int selLength() const override { return static_cast<int>(m_edit->selectedText().size()); }
    void undo() override {
        edit([this] { m_edit->undo(); });
    }
    void cut() override {
        edit([this] { m_edit->cut(); });
    }
    void copy() override { m_edit->copy(); }
    void paste() override {
        edit([this] { m_edit->paste(); });
    }
    void clearSelection() override {
        edit([this] {
            // With no selection del() would remove the character after the cursor, so the delete
            // runs only on a selection.
            if (m_edit->hasSelectedText())
                m_edit->del();
        });
    }

private:
    // A locked box takes no change, as a read-only edit control ignores them.
    template <typename F> void edit(F command) {
        if (m_edit->isReadOnly())
            return;
        command();
        // Keeps Text1.Text equal to the widget after the change, so the next view sync finds no
        // difference and does not write the old text back.
        if (m_isText1)
            m_form.Text1.Text = m_edit->text().toStdU16String();
    }
    QLineEdit *m_edit;
    app::Form1 &m_form;
    bool m_isText1;
};

// A rich text box. The panes are read-only, so cut, paste, delete and undo leave their text as it is.
class PaneTarget : public tools::EditTarget {
public:
    explicit PaneTarget(PaneView *view) : m_view(view) {}
    bool canUndo() const override { return false; }
    int selLength() const override {
        return static_cast<int>(m_view->selectionEnd() - m_view->selectionStart());
    }
    void undo() override {}
    void cut() override {}
    void copy() override { m_view->copy(); }
    void paste() override {}
    void clearSelection() override {}

private:
    PaneView *m_view;
};

} // namespace

std::unique_ptr<tools::EditTarget> editTargetFor(QWidget *focused, app::Form1 &f, const QWidget *text1) {
    if (auto *line = qobject_cast<QLineEdit *>(focused))
        return std::make_unique<LineEditTarget>(line, f, line == text1);
    if (auto *pane = qobject_cast<PaneView *>(focused))
        return std::make_unique<PaneTarget>(pane);
    // A pane's viewport can hold the focus itself; its parent PaneView is then the target, but
    // only when the focused widget is exactly that viewport.
    if (auto *pane = focused ? qobject_cast<PaneView *>(focused->parentWidget()) : nullptr;
        pane && pane->viewport() == focused)
        return std::make_unique<PaneTarget>(pane);
    return nullptr;
}

EditMenu::EditMenu(Form1Window &window) : QObject(&window), m_window(window), m_menu(new QMenu(&window)) {
    m_menu->setTitle(QStringLiteral("&Edit"));
    for (int i = 0; i < static_cast<int>(m_items.size()); ++i) {
        const auto &item = m_items[static_cast<std::size_t>(i)];
        if (item.Caption == u"-") {
            // Separators still take a slot in m_actions, so action indices match m_items and the
            // index passed to chosen.
            m_actions[static_cast<std::size_t>(i)] = m_menu->addSeparator();
            continue;
        }
        // The shortcut is shown as text only: Ctrl+X and Ctrl+V keep their console meanings, so no key is
        // bound.
        QString text = QString::fromStdU16String(item.Caption);
        if (!item.Shortcut.empty())
            text += QLatin1Char('\t') + QString::fromStdU16String(item.Shortcut);
        QAction *a = m_menu->addAction(text);
        // The item's index is captured so that chosen can hand it to mEdit_Click.
        connect(a, &QAction::triggered, this, [this, i] { chosen(i); });
        m_actions[static_cast<std::size_t>(i)] = a;
    }
    // Enabled states are worked out again each time, just before the menu appears.
    connect(m_menu, &QMenu::aboutToShow, this, &EditMenu::opening);
}

EditMenu::~EditMenu() = default;

void EditMenu::popup(const QPoint &globalPos) {
    m_menu->popup(globalPos);
}

void EditMenu::opening() {
    // Kept for chosen; the QPointer member becomes null if the widget is destroyed before an item
    // is picked, and editTargetFor then gives no target.
    m_focused = QApplication::focusWidget();
    m_window.runHandler([this] {
        app::Form1 &f = m_window.form();
        const auto target = editTargetFor(m_focused, f, m_window.text1());
        tools::mMain_Click(f, 1, m_items, target.get());
    });
    // Runs after the handler has set Enabled, including on the separators' actions.
    for (std::size_t i = 0; i < m_items.size(); ++i)
        m_actions[i]->setEnabled(m_items[i].Enabled);
}

void EditMenu::chosen(int index) {
    m_window.runHandler([this, index] {
        app::Form1 &f = m_window.form();
        const auto target = editTargetFor(m_focused, f, m_window.text1());
        tools::mEdit_Click(f, index, target.get());
    });
}

} // namespace qtui
