// The real message boxes and file dialog: Simplified Chinese buttons from Qt's own translations, Enter on a
// question that erases, restarts or sends a script answers the safe button, and the file dialog opens in the
// program's folder.
#include "qt/QtServices.h"

#include "program_folder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

// True as soon as one character lies in the CJK Unified Ideographs block (U+4E00–U+9FFF), so a
// button text that mixes a Chinese word with an accelerator or Latin letters still counts.
bool hasChinese(const QString &s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    return false;
}

// Runs `look` on the modal dialog once it is open.
void whenOpen(const std::function<void(QWidget *)> &look) {
    // The zero-delay timer runs only once the event loop turns, which is inside the dialog's own
    // modal loop, because the call that opens the dialog does not return until the dialog closes;
    // QTRY_VERIFY keeps polling until the modal widget exists.
    QTimer::singleShot(0, [look] {
        QTRY_VERIFY(QApplication::activeModalWidget() != nullptr);
        look(QApplication::activeModalWidget());
    });
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT

private slots:
    // Installed once, before any test, so every dialog below takes its button texts from Qt's
    // Chinese translations.
    void initTestCase() { qtui::installChineseTranslations(); }

    void enterAnswersTheDefaultButtonAndEveryButtonSpeaksChinese_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("defaultButton");
        QTest::addColumn<int>("answer");
        // Default::Safe on an erase question puts the default on Cancel, so Enter must answer
        // Cancel, never Ok.
        QTest::newRow("erase question: Cancel")
            << int(ports::Buttons::OkCancel) << int(ports::Default::Safe) << int(ports::Answer::Cancel);
        QTest::newRow("script question: No")
            << int(ports::Buttons::YesNo) << int(ports::Default::Safe) << int(ports::Answer::No);
        QTest::newRow("line speed question: Yes")
            << int(ports::Buttons::YesNoCancel) << int(ports::Default::First) << int(ports::Answer::Yes);
        QTest::newRow("message: OK") << int(ports::Buttons::Ok) << int(ports::Default::First)
                                     << int(ports::Answer::Ok);
    }
    void enterAnswersTheDefaultButtonAndEveryButtonSpeaksChinese() {
        QFETCH(int, buttons);
        QFETCH(int, defaultButton);
        QFETCH(int, answer);
        QWidget parent;
        qtui::QtDialogs dialogs(&parent, {});
        QStringList texts;
        // Capturing by reference is sound here: msgBox blocks until this lambda closes the box, so
        // `texts` is filled before it is checked.
        whenOpen([&](QWidget *w) {
            auto *box = qobject_cast<QMessageBox *>(w);
            QVERIFY(box);
            for (QAbstractButton *b : box->buttons())
                texts << b->text();
            // Return presses the default button, so the returned answer shows which button was the
            // default.
            QTest::keyClick(box, Qt::Key_Return);
        });
        const ports::Answer got = dialogs.msgBox(u"问题", static_cast<ports::Buttons>(buttons), u"Skarvel",
                                                 static_cast<ports::Default>(defaultButton));
        QCOMPARE(int(got), answer);
        // Without this, the loop below would pass on a box that shows no buttons at all.
        QVERIFY(!texts.isEmpty());
        for (const QString &t : texts)
            QVERIFY2(hasChinese(t), qPrintable(t));
    }

    void theFileDialogOpensInTheProgramsFolderInChinese() {
        ProgramFolder folder("dialogs");
        QWidget parent;
        qtui::QtDialogs dialogs(&parent, folder.path());
        QString shownIn;
        QStringList texts;
        whenOpen([&](QWidget *w) {
            auto *dialog = qobject_cast<QFileDialog *>(w);
            QVERIFY(dialog);
            shownIn = dialog->directory().absolutePath();
            for (auto *box : dialog->findChildren<QDialogButtonBox *>())
                for (QAbstractButton *b : box->buttons())
                    texts << b->text();
            // Cancelling makes openFile return an empty string, as the next line checks.
            dialog->reject();
        });
        QCOMPARE(dialogs.openFile(u"文本文件*.txt|*.txt"), std::u16string());
        // The expected folder is compared in its canonical form, with links resolved.
        QCOMPARE(shownIn, QString::fromStdString(std::filesystem::canonical(folder.path()).string()));
        QVERIFY(!texts.isEmpty());
        for (const QString &t : texts)
            QVERIFY2(hasChinese(t), qPrintable(t));
    }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
