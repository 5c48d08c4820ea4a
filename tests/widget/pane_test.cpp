// The pane's view shows the pane's text without a copy of it and follows it only while someone can see it: a
// hidden pane catches up when it is shown, text that keeps arriving goes in at most every 500 ms, text after
// a quiet spell at once; while it follows its end through a flood, the scroll bars are redrawn seldom, and at
// once when the operator scrolls; drawing on the window's surface behind a shown pane does not repaint the
// pane. The mouse and the keys select the text by its own positions.
// The pane's view paces itself by a manual time that the tests move on; they wait for Qt only to deliver a
// paint the view asked for.
#include "qt/QtPane.h"
#include "qt/QtSurface.h"

#include "manual_time.h"
#include <QApplication>
#include <QClipboard>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

// What the widget shows for the model's text: CR and the other control characters show as nothing.
QString shown(const std::u16string &text) {
    QString s = QString::fromStdU16String(text);
    for (QChar &c : s)
        if (c.unicode() < 32 && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            c = QChar(0x200B);
    return s;
}

std::u16string lines(int from, int count) {
    std::u16string s;
    for (int i = from; i < from + count; ++i)
        s += u"Switch line " + std::u16string(1, char16_t(u'a' + i % 26)) + u"\r\n";
    return s;
}

// Counts the paint events of the widgets it watches.
struct PaintCounter : QObject {
    int paints = 0;
    void watch(QWidget *w) { w->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *e) override {
        paints += e->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

} // namespace

class PaneTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_window = std::make_unique<QWidget>();
        m_window->resize(600, 300);
        m_pane = std::make_unique<qtui::QtPane>(m_window.get(), m_time);
        m_pane->setGeometry({0, 0, 500 * 15, 200 * 15});
        m_pane->setWordWrap(false);
        m_viewPaints.paints = 0;
        m_viewPaints.watch(m_pane->widget()->viewport());
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        settle(); // the first paints are over
    }
    void cleanup() {
        m_pane.reset();
        m_window.reset();
    }

    void aHiddenPaneCatchesUpWhenShownAndFollowsItsEnd() {
        m_pane->setVisible(false);
        m_pane->insertAtCaret(lines(0, 40));
        m_pane->setSelStart(3);
        m_pane->insertAtCaret(u"\x07mark"); // a change inside the text, not at its end
        m_pane->setSelStart(1e9);
        m_pane->insertAtCaret(lines(40, 40));
        // Hidden, the view has not even looked at the text.
        QVERIFY(!m_pane->widgetInSync());
        QCOMPARE(m_pane->widget()->indexedLength(), std::size_t(0));
        QCOMPARE(m_pane->widget()->laidOutLines(), 0);

        m_pane->setVisible(true);
        QVERIFY(m_pane->widgetInSync());
        QCOMPARE(m_pane->widget()->shownText(), shown(m_pane->text()));
        QScrollBar *bar = m_pane->widget()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
    }

    void textReplacedWhileHiddenShowsFromItsTopUnlessItWasEmptied_data() {
        QTest::addColumn<bool>("emptied");
        QTest::newRow("replaced") << false;
        QTest::newRow("emptied, then filled") << true;
    }
    void textReplacedWhileHiddenShowsFromItsTopUnlessItWasEmptied() {
        QFETCH(bool, emptied);
        m_pane->insertAtCaret(lines(0, 5));
        m_pane->setVisible(false);
        m_pane->setText(emptied ? u"" : lines(5, 60));
        m_pane->setSelStart(1e9);
        m_pane->insertAtCaret(lines(65, 60));
        m_pane->setVisible(true);
        QCOMPARE(m_pane->widget()->shownText(), shown(m_pane->text()));
        QScrollBar *bar = m_pane->widget()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), emptied ? bar->maximum() : 0);
        QVERIFY(drawn()); // and stays there once drawn
        QCOMPARE(bar->value(), emptied ? bar->maximum() : 0);
    }

    void textThatKeepsArrivingGoesInAtMostEveryGapAndTheBarsFollowSeldom() {
        QScrollBar *bar = m_pane->widget()->verticalScrollBar();
        // After a quiet spell: at once.
        m_pane->insertAtCaret(lines(0, 30));
        QVERIFY(m_pane->widgetInSync());
        QVERIFY(drawn());
        // More text right after it waits until 500 ms after the view was drawn.
        pass(100);
        m_pane->insertAtCaret(lines(30, 30));
        QVERIFY(!m_pane->widgetInSync());
        pass(399);
        QVERIFY(!m_pane->widgetInSync());
        pass(1);
        QVERIFY(m_pane->widgetInSync());
        QCOMPARE(m_pane->widget()->shownText(), shown(m_pane->text()));
        QCOMPARE(bar->value(), bar->maximum());
        // The pane followed its end through the flood: its bars are drawn again a second later, ...
        QVERIFY(!bar->updatesEnabled());
        pass(999);
        QVERIFY(!bar->updatesEnabled());
        pass(1);
        QVERIFY(bar->updatesEnabled());
        // ... or at once when the operator scrolls. Text after a quiet spell goes in at once, bars and all.
        m_pane->insertAtCaret(lines(60, 30));
        QVERIFY(m_pane->widgetInSync());
        QVERIFY(bar->updatesEnabled());
        QVERIFY(drawn());
        m_pane->insertAtCaret(lines(90, 30));
        pass(500);
        QVERIFY(m_pane->widgetInSync());
        QVERIFY(!bar->updatesEnabled());
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QVERIFY(bar->updatesEnabled());
        QCOMPARE(m_pane->widget()->shownText(), shown(m_pane->text()));
    }

    // A flood followed with both bars in use redraws the text alone: not the bar strips, nor the frame and
    // whatever lies beneath them, until the bars are drawn again.
    void aFloodFollowedWithBothBarsInUseRedrawsOnlyTheText() {
        QScrollBar *bar = m_pane->widget()->verticalScrollBar();
        struct QuietPaints : QObject {
            QScrollBar *bar = nullptr;
            QObject *viewport = nullptr;
            int text = 0, other = 0;
            bool eventFilter(QObject *o, QEvent *e) override {
                if (e->type() == QEvent::Paint && !bar->updatesEnabled())
                    ++(o == viewport ? text : other);
                return false;
            }
        } paints;
        paints.bar = bar;
        paints.viewport = m_pane->widget()->viewport();
        m_pane->insertAtCaret(lines(0, 30) + std::u16string(300, u'w') + u"\r\n"); // both bars needed
        QVERIFY(drawn());
        QVERIFY(m_pane->widget()->horizontalScrollBar()->maximum() > 0);
        QVERIFY(bar->maximum() > 0);
        m_window->installEventFilter(&paints);
        for (QObject *o : m_pane->widget()->findChildren<QWidget *>())
            o->installEventFilter(&paints);
        m_pane->widget()->installEventFilter(&paints);
        // Text every 50 ms for 600 ms: the vertical bar goes quiet at the first refresh, 500 ms in, and is
        // drawn again a second later, after the last refresh (1000 ms in).
        for (int i = 1; i <= 12; ++i) {
            m_pane->insertAtCaret(lines(30 * i, 30));
            pass(50);
        }
        QVERIFY(!m_pane->widgetInSync());
        pass(400);
        QVERIFY(m_pane->widgetInSync());
        QVERIFY(!bar->updatesEnabled());
        pass(500);
        QVERIFY(bar->updatesEnabled());
        QVERIFY(paints.text >= 2); // drawn at both refreshes
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(paints.other, 0);
    }

    // A CR that ends a line by itself shows as a line break; with the LF of a CR LF or LF CR pair, or in a
    // run of CRs before a line end, it shows as nothing. The pane's text stays as it came.
    void aLoneCrEndsALineInTheViewOnly_data() {
        QTest::addColumn<QStringList>("pieces"); // inserted one after the other at the end
        QTest::addColumn<QString>("view");
        const QString z(QChar(0x200B));
        QTest::newRow("LF only") << QStringList{QStringLiteral("a\nb\n")} << QStringLiteral("a\nb\n");
        QTest::newRow("control characters") << QStringList{QStringLiteral("a\x07"
                                                                          "b\x1b"
                                                                          "[0mc\td\x00")}
                                            << "a" + z + "b" + z + "[0mc\td" + z;
        QTest::newRow("CR only") << QStringList{QStringLiteral("a\rb\rc")} << QStringLiteral("a\nb\nc");
        QTest::newRow("CR LF") << QStringList{QStringLiteral("a\r\nb")} << "a" + z + "\nb";
        QTest::newRow("LF CR") << QStringList{QStringLiteral("a\n\rb")} << "a\n" + z + "b";
        QTest::newRow("CR CR LF") << QStringList{QStringLiteral("a\r\r\nb")} << "a" + z + z + "\nb";
        QTest::newRow("progress") << QStringList{QStringLiteral(" 10%\r 20%\r 30%")}
                                  << QStringLiteral(" 10%\n 20%\n 30%");
        QTest::newRow("CR at the end, LF next")
            << QStringList{QStringLiteral("a\r"), QStringLiteral("\nb")} << "a" + z + "\nb";
        QTest::newRow("LF at the end, CR next")
            << QStringList{QStringLiteral("a\n"), QStringLiteral("\rb")} << "a\n" + z + "b";
        QTest::newRow("CR at the end, text next")
            << QStringList{QStringLiteral("a\r"), QStringLiteral("b")} << QStringLiteral("a\nb");
        QTest::newRow("CR at the end, CR next")
            << QStringList{QStringLiteral("a\r"), QStringLiteral("\r\n")} << "a" + z + z + "\n";
    }
    void aLoneCrEndsALineInTheViewOnly() {
        QFETCH(QStringList, pieces);
        QFETCH(QString, view);
        std::u16string all;
        for (const QString &p : pieces) {
            m_pane->setSelStart(1e9);
            m_pane->insertAtCaret(p.toStdU16String());
            all += p.toStdU16String();
            QVERIFY(m_pane->widgetInSync());
            QVERIFY(drawn());
            pass(250); // each piece after a quiet spell, so the widget takes it at once
        }
        QCOMPARE(m_pane->text(), all);
        QCOMPARE(m_pane->widget()->shownText(), view);
        // Shown afresh (a hidden pane catching up), the view is the same.
        m_pane->setVisible(false);
        m_pane->setText(all);
        m_pane->setVisible(true);
        QCOMPARE(m_pane->widget()->shownText(), view);
    }

    // A boot log's progress line rewritten in place (CR alone) followed through a flood: every rewrite is a
    // short line of its own, and the pane lays out only the lines it shows, not the thousands it jumped past.
    void aFloodFollowedToItsEndLaysOutOnlyTheShortLinesItShows() {
        m_pane->insertAtCaret(lines(0, 5));
        QVERIFY(drawn());
        for (int piece = 0; piece < 20; ++piece) {
            std::u16string flood = lines(piece * 100, 50);
            for (int p = 0; p < 150; ++p)
                flood += u"Decompressing image ... " + std::u16string(1, char16_t(u'0' + p % 10)) + u"%\r";
            flood += u"\r\n";
            m_pane->insertAtCaret(flood);
            pass(30);
        }
        QVERIFY(!m_pane->widgetInSync());
        const int paints = m_viewPaints.paints;
        pass(500); // the last refresh, and its paint at the end
        QVERIFY(m_pane->widgetInSync());
        QVERIFY(m_viewPaints.paints > paints);
        QScrollBar *bar = m_pane->widget()->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QCOMPARE(bar->value(), bar->maximum());
        qtui::PaneView *view = m_pane->widget();
        QVERIFY(view->lineCount() > 4000);
        qsizetype longest = 0;
        for (const QString &line : view->shownText().split(QLatin1Char('\n')))
            longest = std::max(longest, line.size());
        QVERIFY2(longest <= 30, qPrintable(QString::number(longest)));
        // What it shows, no more.
        const int laidOut = view->laidOutLines();
        const int screenful = view->viewport()->height() / view->fontMetrics().lineSpacing();
        QVERIFY2(laidOut > 0 && laidOut <= screenful + 1,
                 qPrintable(QStringLiteral("%1 lines laid out, %2 shown").arg(laidOut).arg(screenful)));
    }

    void aChangeInsideTheTextShowsTheCrsBesideItAnew() {
        m_pane->insertAtCaret(u"a\rb\rc");
        QCOMPARE(m_pane->widget()->shownText(), QStringLiteral("a\nb\nc"));
        pass(250);
        m_pane->setSelStart(2); // a LF put behind the first CR joins it
        m_pane->insertAtCaret(u"\n");
        pass(250);
        m_pane->setSelStart(4); // text put in front of the second CR leaves it a line end
        m_pane->insertAtCaret(u"x");
        QVERIFY(m_pane->widgetInSync());
        QCOMPARE(m_pane->text(), std::u16string(u"a\r\nbx\rc"));
        QCOMPARE(m_pane->widget()->shownText(), "a" + QString(QChar(0x200B)) + "\nbx\nc");
    }

    // A change while the operator reads further up leaves the view where it is; at the end, the view follows.
    void theViewFollowsTheEndOnlyWhileItShowsTheEnd() {
        m_pane->insertAtCaret(lines(0, 60));
        QScrollBar *bar = m_pane->widget()->verticalScrollBar();
        QVERIFY(bar->maximum() > 10);
        QCOMPARE(bar->value(), bar->maximum());
        bar->setValue(5);
        QVERIFY(drawn());
        pass(250);
        const int max = bar->maximum();
        m_pane->insertAtCaret(lines(60, 10));
        QVERIFY(m_pane->widgetInSync());
        QCOMPARE(bar->maximum(), max + 10);
        QCOMPARE(bar->value(), 5);

        bar->setValue(bar->maximum());
        QVERIFY(drawn());
        pass(250);
        m_pane->insertAtCaret(lines(70, 10));
        QVERIFY(m_pane->widgetInSync());
        QCOMPARE(bar->maximum(), max + 20);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // A line far wider than the pane, without a line end in it, can be read to its last character: in rows
    // when the pane wraps, sideways when it does not. Only what is visible is laid out.
    void aLongLineCanBeReadToItsEnd_data() {
        QTest::addColumn<bool>("wrap");
        QTest::newRow("wrapped") << true;
        QTest::newRow("scrolled sideways") << false;
    }
    void aLongLineCanBeReadToItsEnd() {
        QFETCH(bool, wrap);
        qtui::PaneView *view = m_pane->widget();
        m_pane->setWordWrap(wrap);
        std::u16string longLine;
        for (int i = 0; i < 400; ++i)
            longLine += u"word" + std::u16string(1, char16_t(u'0' + i % 10)) + u" ";
        longLine += u"last";
        m_pane->insertAtCaret(lines(0, 5) + longLine + u"\r\n" + lines(5, 5));
        QVERIFY(m_pane->widgetInSync());
        const std::size_t last = m_pane->text().find(u"last") + 3;
        QScrollBar *v = view->verticalScrollBar();
        QScrollBar *h = view->horizontalScrollBar();
        QCOMPARE(view->lineCount(), std::size_t(12)); // ten short lines, the long one, the empty last
        QCOMPARE(h->maximum() == 0, wrap);
        const std::size_t first = m_pane->text().find(u"word");
        QCOMPARE(view->positionRect(last).top() > view->positionRect(first).top(), wrap); // rows, or one
        QVERIFY(drawn());
        const int screenful = view->viewport()->height() / view->fontMetrics().lineSpacing();
        QVERIFY(view->laidOutLines() <= screenful + 1);
        bool seen = false;
        for (int row = 0; row <= v->maximum() && !seen; ++row) {
            v->setValue(row);
            for (int x : {0, h->maximum()}) {
                h->setValue(x);
                const QPoint at = view->positionRect(last).center();
                seen = seen || (view->viewport()->rect().contains(at) && view->positionAt(at) == last);
            }
        }
        QVERIFY(seen);
        QVERIFY(drawn());
        QVERIFY(view->laidOutLines() <= screenful + 1);
    }

    // A line that keeps growing without a line end (a switch that sends none) is laid out in pieces, and only
    // the pieces in view and its newest one: what each batch costs does not grow with the line. It shows as
    // one row as wide as the whole line, and every position of it is found where it is drawn.
    void aLineThatKeepsGrowingIsLaidOutOnlyWhereItIsSeen() {
        qtui::PaneView *view = m_pane->widget();
        m_pane->insertAtCaret(lines(0, 3));
        std::u16string longLine;
        for (int i = 0; longLine.size() < 60000; ++i)
            longLine += u"chunk" + std::u16string(1, char16_t(u'0' + i % 10)) + u"\t%% ";
        longLine += u"\U0001F600end"; // a character of two halves near the end
        for (std::size_t at = 0; at < longLine.size(); at += 4000) {
            m_pane->insertAtCaret(std::u16string_view(longLine).substr(at, 4000));
            view->refresh();
            QVERIFY2(view->laidOutCharacters() < 1500,
                     qPrintable(QStringLiteral("%1 characters laid out").arg(view->laidOutCharacters())));
        }
        QVERIFY(m_pane->widgetInSync());
        QCOMPARE(view->lineCount(), std::size_t(4));
        const std::size_t start = m_pane->text().size() - longLine.size();
        const std::size_t end = m_pane->text().size();
        // One row: the last character stands on the row of the first.
        QCOMPARE(view->positionRect(end).top(), view->positionRect(start).top());

        // As wide as the whole line laid out at once.
        QTextLayout whole(shown(longLine), view->font());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setTabStopDistance(80);
        whole.setTextOption(option);
        whole.beginLayout();
        whole.createLine();
        whole.endLayout();
        QScrollBar *h = view->horizontalScrollBar();
        const qreal wholeWidth = whole.lineAt(0).naturalTextWidth();
        const int range = h->maximum() + view->viewport()->width() - 8;
        QVERIFY2(
            std::abs(range - wholeWidth) <= 2 + wholeWidth / 200,
            qPrintable(QStringLiteral("scrolls over %1, the line is %2 wide").arg(range).arg(wholeWidth)));

        // Positions on both sides of piece boundaries and at the end: drawn in order, found where drawn.
        std::vector<std::size_t> positions;
        for (std::size_t b : {256u, 512u, 4096u, 30000u, 59904u})
            for (std::size_t d : {0u, 1u, 2u})
                positions.push_back(start + b - 1 + d);
        positions.push_back(end - 1);
        positions.push_back(end);
        int before = -1;
        for (std::size_t pos : positions) {
            h->setValue(0);
            const int x = view->positionRect(pos).left() + h->value();
            QVERIFY2(x > before, qPrintable(QStringLiteral("position %1 at %2").arg(pos - start).arg(x)));
            before = x;
            h->setValue(std::max(0, x - 100));
            const QPoint at = view->positionRect(pos).center();
            QVERIFY(view->viewport()->rect().contains(at));
            QCOMPARE(view->positionAt(at), pos);
        }
        // The keys reach the end of the line and show it.
        view->setFocus();
        h->setValue(0);
        view->setSelection(start, start);
        QTest::keyClick(view, Qt::Key_End);
        QCOMPARE(view->cursorPosition(), end);
        QVERIFY(view->viewport()->rect().contains(view->positionRect(end).center()));
        QVERIFY(drawn()); // painted there
        QVERIFY(view->laidOutCharacters() < 1500);
    }

    // The mouse and the keys select by the text's own positions; the selection is the text's characters, and
    // a copy is what the pane shows of them.
    void theMouseAndTheKeysSelectTheText() {
        m_pane->insertAtCaret(u"Switch# show\r\nline\x07two\r\nend");
        qtui::PaneView *view = m_pane->widget();
        QVERIFY(drawn());
        QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->positionRect(8).center());
        QTest::mouseMove(view->viewport(), view->positionRect(21).center());
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                            view->positionRect(21).center());
        QCOMPARE(m_pane->selectedText(), std::u16string(u"show\r\nline\x07tw"));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("show\nlinetw"));
        // Shift and a click, or a key, move the selection's end.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                          view->positionRect(22).center());
        QCOMPARE(m_pane->selectedText(), std::u16string(u"show\r\nline\x07two"));
        QTest::keyClick(view, Qt::Key_Left, Qt::ShiftModifier);
        QCOMPARE(m_pane->selectedText(), std::u16string(u"show\r\nline\x07tw"));
        // A double click takes a word.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->positionRect(15).center());
        QCOMPARE(m_pane->selectedText(), std::u16string(u"line"));
        // Text put in before the selection moves it along.
        m_pane->setSelStart(0);
        m_pane->insertAtCaret(u">> ");
        QCOMPARE(m_pane->selectedText(), std::u16string(u"line"));
        QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(m_pane->selectedText(), m_pane->text());
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral(">> Switch# show\nlinetwo\nend"));
    }

    void drawingOrClearingTheSurfaceBehindAShownPaneDoesNotRepaintThePane() {
        qtui::QtSurface surface(nullptr, m_time);
        surface.resize(600, 400);
        qtui::QtPane pane(&surface, m_time);
        pane.setGeometry({0, 0, 300 * 15, 200 * 15});
        pane.setWordWrap(false);
        pane.insertAtCaret(lines(0, 30)); // both scroll bars shown
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        PaintCounter paneCounter, surfaceCounter;
        for (QWidget *w : {static_cast<QWidget *>(pane.widget()), pane.widget()->viewport(),
                           static_cast<QWidget *>(pane.widget()->verticalScrollBar()),
                           static_cast<QWidget *>(pane.widget()->horizontalScrollBar())})
            paneCounter.watch(w);
        surfaceCounter.watch(&surface);
        settle(); // the first paints are over
        paneCounter.paints = surfaceCounter.paints = 0;

        // The surface repaints at most every 100 ms.
        surface.print(50 * 15, 50 * 15, u"behind the pane");
        surface.print(400 * 15, 300 * 15, u"beside it");
        pass(100);
        QVERIFY(surfaceCounter.paints > 0);
        surface.cls(); // a new page
        surfaceCounter.paints = 0;
        pass(100);
        QVERIFY(surfaceCounter.paints > 0);
        QCOMPARE(paneCounter.paints, 0);
        // Hidden, the pane covers nothing: what is drawn where it was shows.
        pane.setVisible(false);
        settle();
        surfaceCounter.paints = 0;
        surface.print(60 * 15, 60 * 15, u"now seen");
        pass(100);
        QVERIFY(surfaceCounter.paints > 0);
    }

private:
    // Lets `ms` of the pane's time pass.
    void pass(std::int64_t ms) { ::pass(m_time, ms); }
    // Whether the view is drawn, as it asked for after a change; Qt is done with the change afterwards.
    bool drawn() {
        const int before = m_viewPaints.paints;
        if (!QTest::qWaitFor([&] { return m_viewPaints.paints > before; }))
            return false;
        settle();
        return true;
    }

    ManualTime m_time; // outlives the views
    PaintCounter m_viewPaints;
    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<qtui::QtPane> m_pane;
};

QTEST_MAIN(PaneTest)
#include "pane_test.moc"
