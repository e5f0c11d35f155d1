// The quit question, the image path reminder and the folder list.

#include "burn/BurnPathRemindWnd.h"
#include "ui/ConfirmQuitWnd.h"
#include "burn/ImageBurnLstWnd.h"
#include "uitestutil.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace uitest;

namespace {
// Runs the dialog modally; the steps run inside its event loop.
int ExecWith(ConfirmQuitWnd& dlg, const std::function<void()>& steps)
{
    // Queued before exec() starts, so the zero timer fires once the dialog's event loop is
    // running. The steps have to close the dialog, or exec() does not return and the test hangs.
    QTimer::singleShot(0, &dlg, steps);
    dlg.show();
    return dlg.exec();
}

// Returns the first column's texts in row order, so comparing the result checks the sorting as
// well as the content.
QStringList Names(ImageBurnLstWnd& wnd)
{
    QStringList names;
    // The view may have no model yet. The loop condition tests for that, and the result is then an
    // empty list.
    QAbstractItemModel* pModel = wnd.findChild<QListView*>("objBurnLstView")->model();
    for (int i = 0; pModel && i < pModel->rowCount(); ++i)
        names << pModel->index(i, 0).data().toString();
    return names;
}

void Touch(const QString& path)
{
    // Opening for writing creates the file, and the destructor closes it. A failed QVERIFY records
    // the failure but returns only from this helper, not from the calling test.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}
}

// Drives three small windows through their widgets and checks what the rest of the program would
// receive: the quit question's result code, the reminder's start signal and the names in the
// folder list. Each test builds its own windows on the stack, so no window is carried from one
// test to the next. The quit question is modal and goes through ExecWith(), which lets the steps
// act while exec() is blocking. The reminder and the folder list are called directly, and Names()
// reads back what the list holds.
class TestDialogs : public QObject
{
    Q_OBJECT
private slots:
    void quitAnswers_data()
    {
        QTest::addColumn<QString>("strButton");
        QTest::addColumn<int>("iResult");
        QTest::newRow("cancel") << "objBtnCancel" << 0;
        QTest::newRow("exit") << "objBtnQuit" << 1;
        // The empty button name stands for closing the window itself, which has to give the same
        // result as cancelling.
        QTest::newRow("window close button") << "" << 0;
    }
    void quitAnswers()
    {
        QFETCH(QString, strButton);
        QFETCH(int, iResult);
        ConfirmQuitWnd dlg(nullptr);
        const int r = ExecWith(dlg, [&] {
            // Either branch ends the dialog, which lets exec() return inside ExecWith().
            if (strButton.isEmpty())
                dlg.close();
            else
                dlg.findChild<QPushButton*>(strButton)->click();
        });
        QCOMPARE(r, iResult);
    }

    void quitKeys_data()
    {
        QTest::addColumn<int>("iKey");
        QTest::addColumn<int>("iModifiers");
        QTest::addColumn<int>("iResult");   // -1: the question stays open
        QTest::newRow("Escape cancels") << int(Qt::Key_Escape) << int(Qt::NoModifier) << 0;
        QTest::newRow("keypad Enter answers nothing") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << -1;
        QTest::newRow("Return answers nothing") << int(Qt::Key_Return) << int(Qt::NoModifier) << -1;
        QTest::newRow("Space answers nothing") << int(Qt::Key_Space) << int(Qt::NoModifier) << -1;
    }
    void quitKeys()
    {
        QFETCH(int, iKey);
        QFETCH(int, iModifiers);
        QFETCH(int, iResult);
        ConfirmQuitWnd dlg(nullptr);
        bool bStillOpen = false;
        const int r = ExecWith(dlg, [&] {
            // The key goes to the dialog itself and not to one of its buttons.
            QTest::keyClick(&dlg, Qt::Key(iKey), Qt::KeyboardModifiers(iModifiers));
            // Recorded inside the event loop, because after exec() returns the dialog is closed in
            // every case.
            bStillOpen = dlg.isVisible();
            // A key that answered nothing leaves the dialog open, so the quit button is clicked to
            // end the event loop.
            if (bStillOpen)
                dlg.findChild<QPushButton*>("objBtnQuit")->click();
        });
        QCOMPARE(bStillOpen, iResult < 0);
        // An expected -1 turns into 1, the result of the quit button clicked above. Escape closes
        // the dialog itself, so its 0 is compared as it stands.
        QCOMPARE(r, iResult < 0 ? 1 : iResult);
    }

    void quitLook()
    {
        ConfirmQuitWnd dlg(nullptr);
        QVERIFY(dlg.testAttribute(Qt::WA_ShowModal));
        QVERIFY(!(dlg.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        // A button that cannot take focus receives no Space key, in line with quitKeys(), where
        // Space leaves the question open.
        QCOMPARE(dlg.findChild<QPushButton*>("objBtnQuit")->focusPolicy(), Qt::NoFocus);
        QCOMPARE(dlg.findChild<QPushButton*>("objBtnCancel")->focusPolicy(), Qt::NoFocus);
        QCOMPARE(dlg.windowTitle(), QString("确认退出"));
    }

    void remindButtons_data()
    {
        QTest::addColumn<QString>("strButton");
        QTest::addColumn<int>("iStarts");
        QTest::newRow("modify path starts nothing") << "objBtnClose" << 0;
        QTest::newRow("continue starts once") << "objBtnStart" << 1;
    }
    void remindButtons()
    {
        QFETCH(QString, strButton);
        QFETCH(int, iStarts);
        BurnPathRemindWnd wnd(nullptr);
        // The spy has to be connected before the click, since it records only signals emitted
        // after its creation.
        QSignalSpy spy(&wnd, &BurnPathRemindWnd::StartBurn);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        wnd.findChild<QPushButton*>(strButton)->click();
        // Both buttons close the window. Only the signal count tells them apart: 0 for modifying
        // the path, 1 for continuing.
        QCOMPARE(spy.count(), iStarts);
        QVERIFY(!wnd.isVisible());
        // The check box was not touched, so neither button may switch off later reminders by
        // itself.
        QVERIFY(wnd.IsShowRemind());
    }

    void remindCanBeSwitchedOffForThisRun()
    {
        {
            BurnPathRemindWnd wnd(nullptr);
            QVERIFY(wnd.IsShowRemind());
            auto* pRemind = wnd.findChild<QCheckBox*>("objRemind");
            // With two states only, each click below flips the setting.
            QVERIFY(!pRemind->isTristate());
            pRemind->click();
            QVERIFY(!wnd.IsShowRemind());
            pRemind->click();
            QVERIFY(wnd.IsShowRemind());
            // The third click leaves the reminder off (off, on, off), so the check after the start
            // button shows that starting does not turn it back on.
            pRemind->click();
            wnd.findChild<QPushButton*>("objBtnStart")->click();
            QVERIFY(!wnd.IsShowRemind());
        }
        // Not stored: the next program run reminds again.
        BurnPathRemindWnd next(nullptr);
        // The first window was destroyed at the end of the block with its reminder off, so a new
        // one starting with it on shows that the choice stayed with that object.
        QVERIFY(next.IsShowRemind());
    }

    void remindTipMode_data()
    {
        QTest::addColumn<bool>("bUpdate");
        QTest::newRow("image path warning") << false;
        QTest::newRow("update warning") << true;
    }
    void remindTipMode()
    {
        QFETCH(bool, bUpdate);
        BurnPathRemindWnd wnd(nullptr);
        wnd.SetTipMode(bUpdate);
        // The mode is set before showing, and the window must be shown because isVisible() is
        // false for labels in a hidden window.
        wnd.show();
        // Exactly one of the two labels shows: objTipInfo for false, objUpdateTip for true.
        QCOMPARE(wnd.findChild<QLabel*>("objTipInfo")->isVisible(), !bUpdate);
        QCOMPARE(wnd.findChild<QLabel*>("objUpdateTip")->isVisible(), bUpdate);
    }

    void dialogsFollowLanguage()
    {
        // Both dialogs are built before the switch to English and are never shown, so the texts
        // below prove that existing, hidden dialogs are translated again.
        AppTranslator appTr;
        ConfirmQuitWnd quit(nullptr);
        BurnPathRemindWnd remind(nullptr);
        appTr.Switch(LANGUAGE_EN);
        QCOMPARE(quit.windowTitle(), QString("Confirm Exit"));
        QCOMPARE(quit.findChild<QPushButton*>("objBtnCancel")->text(), QString("Cancel"));
        QCOMPARE(quit.findChild<QLabel*>("label")->text(), QString("The device is busy, exit or not"));
        QCOMPARE(remind.windowTitle(), QString("Confirm Image Path"));
        QCOMPARE(remind.findChild<QLabel*>("objTipInfo")->text(),
                 QString("Please confirm image path is correct, otherwise it can not\n enter the system and you must burn again"));
        QCOMPARE(remind.findChild<QLabel*>("label_2")->text(),
                 QString("Modify path: return and modify image path, then burn again. \nContinue: burn image directly"));
        QCOMPARE(remind.findChild<QGroupBox*>("groupBox")->title(), QString("Friendly tips"));
        // The casts give both entries the same pointer type, which the braced list needs for its
        // element type to be deduced.
        for (QWidget* top : {static_cast<QWidget*>(&quit), static_cast<QWidget*>(&remind)}) {
            for (QWidget* w : top->findChildren<QWidget*>()) {
                QString text;
                // Group box titles are not read in this loop; the reminder's title is compared
                // separately above.
                if (auto* b = qobject_cast<QAbstractButton*>(w))
                    text = b->text();
                else if (auto* l = qobject_cast<QLabel*>(w))
                    text = l->text();
                QVERIFY2(!ContainsCjk(text), qPrintable(w->objectName()));
            }
        }
        // Switching back checks the other direction on the same two dialogs.
        appTr.Switch(LANGUAGE_ZH);
        QCOMPARE(quit.findChild<QPushButton*>("objBtnQuit")->text(), QString("退出"));
        QCOMPARE(remind.findChild<QPushButton*>("objBtnStart")->text(), QString("继续烧写"));
    }

    void folderList()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Created before Boot.subimg but expected after it, so the list cannot simply follow the
        // order of creation.
        Touch(dir.filePath("emmc_part_list"));
        Touch(dir.filePath("Boot.subimg"));
        QVERIFY(QDir(dir.path()).mkdir("sub"));
        ImageBurnLstWnd wnd(nullptr);
        wnd.ShowLstWnd(dir.path());
        // The subfolder is listed along with the files, while the "." and ".." entries are not.
        QCOMPARE(Names(wnd), QStringList({"Boot.subimg", "emmc_part_list", "sub"}));

        // Entries cannot be edited, and a new listing replaces the old one.
        QCOMPARE(wnd.findChild<QListView*>("objBurnLstView")->editTriggers(), QAbstractItemView::NoEditTriggers);
        QVERIFY(QDir(dir.path()).rmdir("sub"));
        wnd.ShowLstWnd(dir.path());
        // If the second listing were added to the first, there would be five names here instead of
        // two.
        QCOMPARE(Names(wnd), QStringList({"Boot.subimg", "emmc_part_list"}));
    }

    void folderListOfNothing_data()
    {
        QTest::addColumn<QString>("strPath");
        QTest::newRow("missing folder") << "/no/such/folder/anywhere";
        QTest::newRow("empty text") << "";
        // Only a marker: the temporary folder does not exist yet when the rows are built, so the
        // test puts in its path later.
        QTest::newRow("empty folder") << "EMPTY";
    }
    void folderListOfNothing()
    {
        QFETCH(QString, strPath);
        QTemporaryDir dir;
        // QFETCH makes a local variable, so replacing the marker leaves the row's data unchanged.
        if (strPath == "EMPTY")
            strPath = dir.path();
        ImageBurnLstWnd wnd(nullptr);
        wnd.ShowLstWnd(strPath);
        // Names() is also empty when the view has no model, so the window may either set an empty
        // model or set none.
        QVERIFY(Names(wnd).isEmpty());
    }
};

TARVO_UI_TEST_MAIN(TestDialogs, "zh_CN.UTF-8")
#include "tst_dialogs.moc"
