// The option buttons: drawn as push buttons in their design, captions turned for the vertical-writing font,
// selected only as the window's data says; mouse releases and surface clicks reach their handlers.
#include "app/startup.h"
#include "fakes/fakes.h"
#include "qt/Form1Window.h"
#include "qt/ModeButton.h"
#include "qt/Program.h"

#include "program_folder.h"
#include <QImage>

#include <memory>

#include <QTest>

#include <pty.h>
#include <unistd.h>

namespace {

// The bounding box of the caption's ink: pixels clearly darker than the button's colour, away from the bevel.
QRect inkBox(QWidget *w, const QColor &background) {
    const QImage img = w->grab().toImage();
    QRect box;
    for (int y = 4; y < img.height() - 4; ++y)
        for (int x = 4; x < img.width() - 4; ++x)
            if (qGray(img.pixel(x, y)) < qGray(background.rgb()) - 100)
                box |= QRect(x, y, 1, 1);
    return box;
}

} // namespace

class ModesButtonsTest : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dialogs = fakes::FakeDialogs();
        m_wire.clear();
        m_port = std::make_unique<ProgramFolder>("modes");
        m_folder = m_port->path();
        m_master = m_port->master();
    }
    void cleanup() { m_port.reset(); }

    void buttonsWearTheirDesignColoursAndTurnedCaptions() {
        qtui::Program program({m_folder, false, &m_dialogs, nullptr});
        qtui::Form1Window &w = program.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const std::array<QColor, 5> colours{QColor(255, 255, 192), QColor(255, 255, 128),
                                            QColor(128, 255, 128), QColor(128, 255, 128),
                                            QColor(255, 255, 128)};
        for (int i = 0; i < 5; ++i) {
            auto *b = qobject_cast<qtui::ModeButton *>(i < 4 ? w.option1(i) : w.option2());
            QVERIFY(b);
            QCOMPARE(b->background(), colours[static_cast<std::size_t>(i)]);
            QCOMPARE(b->vertical(), i < 3);
            QCOMPARE(b->font().bold(), true);
            // The face of the button shows its colour.
            const QImage img = b->grab().toImage();
            QCOMPARE(QColor(img.pixel(3, img.height() - 4)), colours[static_cast<std::size_t>(i)]);
        }
        QCOMPARE(w.option1(0)->font().pointSizeF(), 22.8);
        QCOMPARE(w.option1(2)->font().pointSizeF(), 18.0);

        // "sda" reads upwards: its ink is taller than wide; the same caption unturned is wider than tall.
        auto *sda = w.option1(2);
        const QRect turned = inkBox(sda, QColor(128, 255, 128));
        QVERIFY2(turned.height() > turned.width(),
                 qPrintable(QStringLiteral("%1x%2").arg(turned.width()).arg(turned.height())));
        qtui::ModeButton flat;
        flat.setDesign(QColor(128, 255, 128), sda->font(), false);
        flat.setText(QStringLiteral("sda"));
        flat.resize(sda->height() * 3, sda->height());
        const QRect plain = inkBox(&flat, QColor(128, 255, 128));
        QVERIFY(plain.width() > plain.height());
        // "定时输入" in its narrow, tall button stands one character under the other.
        const QRect timed = inkBox(w.option1(3), QColor(128, 255, 128));
        QVERIFY(timed.height() > 2 * timed.width());
    }

    void selectedStateFollowsTheWindowsData() {
        qtui::Program program({m_folder, false, &m_dialogs, nullptr});
        qtui::Form1Window &w = program.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));

        // A release on Option2 switches control mode; the button does not stay pressed on its own.
        QTest::mouseClick(w.option2(), Qt::LeftButton);
        QVERIFY(w.form().ctrlb);
        QCOMPARE(w.option2()->text(), QStringLiteral("机"));
        QVERIFY(!w.option2()->isChecked());
        QCOMPARE(w.focusWidget(), static_cast<QWidget *>(w.surface())); // the console, not the button
        QTest::mouseClick(w.option2(), Qt::LeftButton);
        QVERIFY(!w.form().ctrlb);
        QCOMPARE(w.option2()->text(), QStringLiteral("人"));

        // "sda" shows selected until the surface is clicked; a cancelled dialog arms nothing.
        m_dialogs.files.push_back(u"");
        QTest::mouseClick(w.option1(2), Qt::LeftButton);
        QCOMPARE(m_dialogs.filters.size(), std::size_t(1));
        QVERIFY(w.option1(2)->isChecked());
        QVERIFY(!w.form().sd);
        QTest::mouseClick(w.option1(1), Qt::LeftButton); // "os" arms the OS script
        QVERIFY(w.option1(1)->isChecked());
        QVERIFY(!w.option1(2)->isChecked());
        QVERIFY(w.form().os);

        // The click on the bare surface sends the OS script and unselects every button.
        QTest::mouseClick(w.surface(), Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!w.form().os);
        for (int i = 0; i < 4; ++i)
            QVERIFY(!w.option1(i)->isChecked());
        QTRY_VERIFY_WITH_TIMEOUT(readMaster().find("upgrade system") != std::string::npos, 3000);
        QVERIFY(m_dialogs.shown.empty());
    }

    // After "sda" and a cancelled dialog, typed keys go to the console: a Space neither opens the dialog
    // again nor lands anywhere but in the typed line.
    void modeButtonsNeverKeepTheKeyboardFocus() {
        qtui::Program program({m_folder, false, &m_dialogs, nullptr});
        qtui::Form1Window &w = program.window();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QApplication::setActiveWindow(&w);
        m_dialogs.files = {u"", u""};
        QTest::mouseClick(w.option1(2), Qt::LeftButton);
        QCOMPARE(m_dialogs.filters.size(), std::size_t(1));
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClick(focus, Qt::Key_Space);
        QTest::keyClicks(focus, QStringLiteral("ab"));
        QCOMPARE(m_dialogs.filters.size(), std::size_t(1)); // the dialog did not open again
        QVERIFY(!qobject_cast<QPushButton *>(focus));
        QCOMPARE(w.form().ib, 3.0);
        QCOMPARE(w.form().keyline[0], std::u16string(u" "));
    }

private:
    std::string readMaster() {
        char buf[4096];
        for (;;) {
            fd_set set;
            FD_ZERO(&set);
            FD_SET(m_master, &set);
            timeval tv{0, 0};
            if (::select(m_master + 1, &set, nullptr, nullptr, &tv) <= 0)
                break;
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0)
                break;
            m_wire.append(buf, static_cast<std::size_t>(n));
        }
        return m_wire;
    }

    std::filesystem::path m_folder;
    std::unique_ptr<ProgramFolder> m_port;
    int m_master = -1;
    fakes::FakeDialogs m_dialogs;
    std::string m_wire;
};

QTEST_MAIN(ModesButtonsTest)
#include "modes_buttons_test.moc"
