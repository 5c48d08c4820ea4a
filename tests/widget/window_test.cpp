// The whole window: the layout follows the window's size, Ctrl + click on the text area pages through the
// page log, the right button in the terminal pane opens the edit menu, a mouse selection there goes to the
// clipboard and the menu's paste types it into the command line.
#include "app/startup.h"
#include "qt/EditMenu.h"
#include "qt/Form1Window.h"
#include "qt/Program.h"

#include "program_folder.h"
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include <memory>

#include <QTest>

#include <fstream>

#include <unistd.h>

namespace {

// Turns form units into pixels at 15 units per pixel, truncating each value on its own; for
// example left 1507 and width 16500 give x 100 and width 1100.
QRect pixels(double left, double top, double width, double height) {
    return {static_cast<int>(left / 15), static_cast<int>(top / 15), static_cast<int>(width / 15),
            static_cast<int>(height / 15)};
}
QRect pixels(const app::Control &c) {
    return pixels(c.Left, c.Top, c.Width, c.Height);
}
QRect pixels(const ports::Rect &r) {
    return pixels(r.left, r.top, r.width, r.height);
}

} // namespace

// Each test starts a fresh program on its own folder, so layout, page-log and clipboard state
// never carry over between tests.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // The clipboard is cleared before the program starts, so the edit menu's paste begins
    // disabled, which the right-click test relies on.
    void init() {
        m_port = std::make_unique<ProgramFolder>("window");
        m_folder = m_port->path();
        QGuiApplication::clipboard()->clear();
        m_program = std::make_unique<qtui::Program>(qtui::WindowOptions{m_folder, false, nullptr, nullptr});
        m_w = &m_program->window();
        m_w->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_w));
    }
    // The program goes first because `m_w` points into it; the folder goes last, after nothing
    // uses its files.
    void cleanup() {
        m_program.reset();
        m_w = nullptr;
        m_port.reset();
    }

    // Only the last of the three sizes is checked; the earlier ones make sure the layout and
    // banner are redone on each change rather than built once.
    void resizeLaysTheControlsOutAndRepaintsTheBannerOnce() {
        for (const QSize size : {QSize(900, 560), QSize(1000, 600), QSize(1100, 640)})
            m_w->resize(size);
        // Waits for the window manager, comparing the frame with the client size plus whatever
        // decorations the frame adds.
        QTRY_COMPARE(m_w->frameGeometry().size(),
                     QSize(1100, 640) + (m_w->frameGeometry().size() - m_w->size()));
        const app::Form1 &f = m_w->form();
        // `W` and `H` are the frame's size in form units, so a frame 1100 wide gives W = 16500.
        const double W = m_w->frameGeometry().width() * 15.0, H = m_w->frameGeometry().height() * 15.0;
        QCOMPARE(f.Me.Width, W);
        QCOMPARE(f.Label1.Width, W * 0.8);
        QCOMPARE(m_w->label1()->geometry(), pixels(f.Label1));
        // With W = 16500 the pane is 14025 wide and its left edge is 825, which is 55 pixels.
        QCOMPARE(m_w->pane(1).widget()->geometry(),
                 pixels((W - W * 0.85) / 3, (H - H * 0.8 - 500) / 2, W * 0.85, H * 0.8));
        QCOMPARE(m_w->pane(3).widget()->geometry(), pixels(f.RichTextBox3.geometry()));
        QCOMPARE(m_w->text1()->geometry(), pixels(f.Text1));
        // The port box sits 979.2 units in from the right edge: with W = 16500 that is (16500 -
        // 979.2) / 15, truncated to 1034.
        QCOMPARE(m_w->text1()->x(), static_cast<int>((W - 979.2) / 15));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(m_w->option1(i)->geometry(), pixels(f.Option1[static_cast<std::size_t>(i)]));
        QCOMPARE(m_w->option2()->geometry(), pixels(f.Option2));
        // The column keeps its order from top to bottom.
        QVERIFY(m_w->option1(3)->y() < m_w->text1()->y());
        QVERIFY(m_w->text1()->y() < m_w->option1(0)->y());
        QVERIFY(m_w->option1(2)->y() < m_w->option2()->y());

        // Every resize paints the banner and arms Timer6; the banner replaces the one before it.
        QCOMPARE(m_w->surface()->pictureCount(), 1);
        QVERIFY(f.timers.enabled(ports::TimerId::Timer6));
        // Timer6 turns itself off within five seconds, and the banner count stays at one, so a
        // resize replaces the banner rather than adding another.
        QTRY_VERIFY_WITH_TIMEOUT(!f.timers.enabled(ports::TimerId::Timer6), 5000);
        QCOMPARE(m_w->surface()->pictureCount(), 1);
    }

    void ctrlClickOnTheTextAreaPages() {
        m_w->resize(1000, 600);
        app::Form1 &f = m_w->form();
        // Waits until Label1's height has followed the resize, because the page length below is
        // derived from it.
        QTRY_COMPARE(f.Label1.Height, m_w->frameGeometry().height() * 15.0 * 0.8);
        // `P` is how many log rows fit on one page at 400 units each: a label height of 7200 gives
        // P = 18.
        const int P = static_cast<int>(f.Label1.Height / 400);
        {
            // The page log gets an empty line, then P * 3 numbered rows, each ending in CR LF.
            std::ofstream log(m_folder / "110.txt", std::ios::binary);
            log << "\r\n";
            for (int k = 1; k <= 3 * P; ++k)
                log << "row" << k << "\r\n";
        }
        // Label2's caption is the current line, which only the newest page shows.
        f.Label2.Caption = u"current";
        const QPoint inside = m_w->label1()->geometry().center();
        // The trailing CR keeps row 1 from matching row 10 or row 11.
        auto shows = [&](int row) {
            return m_w->surface()->drawnText().contains(QStringLiteral("row%1\r").arg(row));
        };

        // A click without Ctrl neither pages nor sets `dochang`.
        QTest::mouseClick(m_w->surface(), Qt::LeftButton, Qt::NoModifier, inside);
        QVERIFY(!f.dochang);
        QVERIFY(!shows(3 * P));

        // Lines: 1 empty, rows 1..3P, one empty, "current": N = 3P + 4; the newest page starts at N - P.
        QTest::mouseClick(m_w->surface(), Qt::LeftButton, Qt::ControlModifier, inside);
        QVERIFY(m_w->surface()->drawnText().contains(QStringLiteral("current")));
        QVERIFY(shows(2 * P + 3));
        QVERIFY(!shows(2 * P + 2));
        // A second Ctrl + click goes one page further back, and the current line drops out of
        // view.
        QTest::mouseClick(m_w->surface(), Qt::LeftButton, Qt::ControlModifier, inside);
        QVERIFY(shows(P + 3));
        QVERIFY(shows(2 * P + 3));
        QVERIFY(!shows(2 * P + 4));
        QVERIFY(!m_w->surface()->drawnText().contains(QStringLiteral("current")));
        QVERIFY(!f.dochang);
        // Ctrl with the middle button returns to the current page, sets `dochang` and sets `tn` to
        // 1.
        QTest::mouseClick(m_w->surface(), Qt::MiddleButton, Qt::ControlModifier, inside);
        QVERIFY(m_w->surface()->drawnText().contains(QStringLiteral("current")));
        QVERIFY(f.dochang);
        QCOMPARE(f.tn, 1.0);
    }

    void rightClickInThePaneOpensTheEditMenu() {
        qtui::PaneView *pane = showPane(u"Switch# show version\r\n");
        // Positions 8 to 12 cover the word "show" in "Switch# show version", and position 10 falls
        // inside it.
        pane->setSelection(8, 12);
        const QPoint at = pane->positionRect(10).center();

        // The press gives the pane the focus before the menu asks which control has it.
        m_w->text1()->setFocus();
        QTest::mousePress(pane->viewport(), Qt::RightButton, Qt::NoModifier, at);
        QMenu *menu = m_w->editMenu()->menu();
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), menu);
        // The menu opens at the point of the click, in screen coordinates.
        QCOMPARE(menu->pos(), pane->viewport()->mapToGlobal(at));
        QCOMPARE(menu->title(), QStringLiteral("&Edit"));
        const QStringList want{QStringLiteral("&撤销\tCtrl+Z"), QString(),
                               QStringLiteral("&剪切\tCtrl+X"), QStringLiteral("&复制\tCtrl+C"),
                               QStringLiteral("&粘贴\tCtrl+V"), QStringLiteral("&删除\tDel")};
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 6);
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(actions[i]->text(), want[i]);
            QVERIFY(actions[i]->shortcut().isEmpty()); // Ctrl+X and Ctrl+V keep their console meanings
        }
        QVERIFY(actions[1]->isSeparator());
        // The focus is on the pane, which has a selection, no undo and an empty clipboard.
        QCOMPARE(QApplication::focusWidget(), pane);
        // Undo and paste are off, with no undo history and an empty clipboard; cut, copy and
        // delete are on because of the selection.
        QVERIFY(!actions[0]->isEnabled());
        QVERIFY(actions[2]->isEnabled());
        QVERIFY(actions[3]->isEnabled());
        QVERIFY(!actions[4]->isEnabled());
        QVERIFY(actions[5]->isEnabled());

        actions[3]->trigger();
        menu->hide();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("show"));
        // Cut and delete leave the read-only pane's text as it is.
        actions[5]->trigger();
        actions[2]->trigger();
        QCOMPARE(m_w->form().RichTextBox1.text(), u"Switch# show version\r\n");
        // A copy from the menu fills the clipboard but leaves `clip` unset, unlike the mouse
        // selection in the next test.
        QVERIFY(!m_w->form().clip);
    }

    void mouseSelectionGoesToTheClipboardAndPastesIntoTheCommandLine() {
        qtui::PaneView *pane = showPane(u"Switch# show version\r\n");
        const QPoint from = pane->positionRect(8).center();
        const QPoint to = pane->positionRect(12).center();
        // Dragging from position 8 to position 12 selects "show", and releasing the button copies
        // it.
        QTest::mousePress(pane->viewport(), Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(pane->viewport(), to);
        QTest::mouseRelease(pane->viewport(), Qt::LeftButton, Qt::NoModifier, to);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("show"));
        app::Form1 &f = m_w->form();
        QVERIFY(f.clip);

        // A second selection while the clipboard holds text changes nothing.
        QTest::mouseDClick(pane->viewport(), Qt::LeftButton, Qt::NoModifier, pane->positionRect(13).center());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("show"));

        QTest::mousePress(pane->viewport(), Qt::RightButton, Qt::NoModifier, to);
        QMenu *menu = m_w->editMenu()->menu();
        QTRY_VERIFY(menu->isVisible());
        QAction *paste = menu->actions()[4];
        QVERIFY(paste->isEnabled());
        // `ib` is the command line's next key slot; the paste fills one slot per character, s, h,
        // o and w.
        const double ib = f.ib;
        paste->trigger();
        menu->hide();
        QCOMPARE(f.ib, ib + 4);
        QCOMPARE(f.keyline[static_cast<std::size_t>(ib)], u"s");
        QCOMPARE(f.keyline[static_cast<std::size_t>(ib) + 3], u"w");
        QCOMPARE(f.RichTextBox1.text(), u"showSwitch# show version\r\n"); // at the insertion point, 0 here
        // The paste consumes the clipboard.
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
    }

    void editCommandsActOnTheFocusedTextControl() {
        app::Form1 &f = m_w->form();
        // Only text controls get an edit target; a button or a null focus gets none, while the
        // pane's viewport maps to the pane.
        QVERIFY(!qtui::editTargetFor(m_w->option2(), f, m_w->text1()));
        QVERIFY(!qtui::editTargetFor(nullptr, f, m_w->text1()));
        QVERIFY(qtui::editTargetFor(m_w->pane(1).widget()->viewport(), f, m_w->text1()));

        // The port box while locked takes no change; unlocked, cut and paste change the box and its data.
        m_w->runHandler([&] { f.Text1.Text = u"12"; });
        m_w->text1()->selectAll();
        auto box = qtui::editTargetFor(m_w->text1(), f, m_w->text1());
        QVERIFY(box);
        QCOMPARE(box->selLength(), 2);
        // The box is locked, so the cut leaves its text unchanged.
        box->cut();
        QCOMPARE(m_w->text1()->text(), QStringLiteral("12"));
        m_w->runHandler([&] { f.Text1.Locked = false; });
        m_w->text1()->selectAll();
        // Unlocked, the cut moves the text to the clipboard and empties both the widget and
        // `Text1.Text`, and can then be undone.
        m_w->runHandler([&] { box->cut(); });
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("12"));
        QCOMPARE(m_w->text1()->text(), QString());
        QVERIFY(f.Text1.Text.empty());
        QVERIFY(box->canUndo());
        m_w->runHandler([&] { box->paste(); });
        QCOMPARE(m_w->text1()->text(), QStringLiteral("12"));
        QCOMPARE(f.Text1.Text, u"12");
    }

private:
    // Shows pane 1 with `text` set through a handler, then gives it the focus that the edit menu
    // acts on.
    qtui::PaneView *showPane(std::u16string_view text) {
        m_w->runHandler([&] {
            m_w->form().RichTextBox1.setVisible(true);
            m_w->form().RichTextBox1.setText(text);
        });
        qtui::PaneView *pane = m_w->pane(1).widget();
        pane->setFocus();
        return pane;
    }

    // The folder's path, where the page log is written.
    std::filesystem::path m_folder;
    std::unique_ptr<ProgramFolder> m_port;
    std::unique_ptr<qtui::Program> m_program;
    qtui::Form1Window *m_w = nullptr;
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
