// The main window: log pipeline and pane, archive, language switch, keys,
// closing and sizing.

#include "config/MiddleLayer.h"
#include "log/Log.h"
#include "burn/ImageBurnWnd.h"
#include "ui/MainWnd.h"
#include "uitestutil.h"

#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QImage>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>
#include <thread>

using namespace uitest;

// Drives a real MainWnd through its widgets, found by object name, and checks the log pane, the
// daily log file, the language switch, keys, closing and sizing. init() builds a translator and a
// shown window before a test function or data row runs, then waits out the start messages, so a
// test begins with an empty, hidden pane and no log file. cleanup() takes both down again, the
// window first. Messages reach the pane some time after they are sent, so the tests poll for them
// with the QTRY macros instead of checking at once.
class TestMainWnd : public QObject
{
    Q_OBJECT
private:
    // Declared before wnd, because members are destroyed in reverse order: the window is gone
    // before its translator even when cleanup() did not run.
    std::unique_ptr<AppTranslator> appTr;
    std::unique_ptr<MainWnd> wnd;
    // These three belong to the window and are looked up again in init(). They dangle as soon as
    // wnd is reset, so a test that destroys the window itself must take what it needs from them
    // first.
    QTextEdit* pText = nullptr;
    QWidget* pPane = nullptr;
    QPushButton* pShowLog = nullptr;

    // Queues a message and waits until the pane shows it.
    void Log(const QString& text, bool bSuccess)
    {
        // The block count tells a new message from an old one with the same text, which would
        // satisfy endsWith() at once. An empty document already has one block, so the first
        // message moves the count from 1 to 2.
        const int before = pText->document()->blockCount();
        wnd->SetInLog(text, bSuccess);
        // On a timeout the macro returns from this helper, not from the test that called it; the
        // test is marked as failed but runs on.
        QTRY_VERIFY(pText->toPlainText().endsWith(text) && pText->document()->blockCount() != before);
    }
    // The burn page reports at start (no image folder, no boot-loader set here,
    // the COM count tip), partly from its check workers. Wait for all of it,
    // then start every test from an empty, hidden pane.
    void SettleStartMessages()
    {
        // Two marks from different start messages: both have to be there, in whatever order the
        // workers deliver them.
        QTRY_VERIFY(pText->toPlainText().contains("请核对") && pText->toPlainText().contains("UBoot"));
        // Gives start messages that carry neither mark time to arrive before the pane is cleared;
        // one that came later would upset the exact block counts below.
        QTest::qWait(200);
        pText->clear();
        // The button toggles, so it is clicked just when the pane is open. isVisibleTo() asks
        // about the pane relative to the window and does not depend on the window itself being on
        // the screen.
        if (pPane->isVisibleTo(wnd.get()))
            pShowLog->click();
        // Goes last, so that a file written while the start messages came in is gone too: several
        // tests demand that no file exists yet.
        QFile::remove(DailyLogPath());
    }
    // Every visible label and button of the window shows its whole text.
    void CheckTextsFit()
    {
        for (QWidget* w : wnd->findChildren<QWidget*>()) {
            // Hidden panels are skipped, since their layout need not be up to date. A test that
            // wants them measured has to open them first, as bothPanelsOnSmallScreens() does.
            if (!w->isVisibleTo(wnd.get()) || (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)))
                continue;
            // Widgets made narrower than their hint on purpose (the log button).
            const QSize need = w->minimumSizeHint().boundedTo(w->maximumSize());
            // boundedTo() takes the smaller value per direction: a hint of 60x24 with a maximum
            // size of 20x100 needs 20x24 here. The message names the widget and both sizes, as the
            // loop runs over many widgets.
            QVERIFY2(w->width() >= need.width() && w->height() >= need.height(),
                     qPrintable(QString("%1 is %2x%3, needs %4x%5")
                                    .arg(w->objectName())
                                    .arg(w->width())
                                    .arg(w->height())
                                    .arg(need.width())
                                    .arg(need.height())));
        }
    }
    // Reads the texts of the open folder dialog and closes it.
    static void AnswerFolderDialog(QStringList& texts, QString& strTitle)
    {
        // Runs from a timer inside the dialog's own event loop, while the click that opened the
        // dialog has not returned yet.
        auto* pDlg = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!pDlg) {
            // The dialog may not be up yet, so it looks again in 20 ms. The lambda keeps
            // references to the caller's variables, which therefore have to live until the dialog
            // has been answered.
            QTimer::singleShot(20, [&] { AnswerFolderDialog(texts, strTitle); });
            return;
        }
        strTitle = pDlg->windowTitle();
        for (QWidget* w : pDlg->findChildren<QWidget*>()) {
            if (!w->isVisible())
                continue;
            // Button texts may carry the shortcut mark: "&Cancel" is stored as "Cancel", so the
            // test can look for the plain word.
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                texts << b->text().remove('&');
            else if (auto* l = qobject_cast<QLabel*>(w))
                texts << l->text().remove('&');
        }
        // Buttons with just an icon and empty labels leave empty strings. Without them, a list
        // that is not empty proves that real text was read.
        texts.removeAll(QString());
        // Ends the dialog's event loop, so the blocked click in the test returns; no folder is
        // chosen.
        pDlg->reject();
    }
    void HidePane()
    {
        // Tests that watch the pane open or stay shut call this first, because a click on an open
        // pane and a click on a closed one do opposite things.
        if (pPane->isVisibleTo(wnd.get()))
            pShowLog->click();
        QVERIFY(!pPane->isVisibleTo(wnd.get()));
    }

private slots:
    // Runs once, before the first init(), so the window is built with this font from the start.
    // The size checks depend on it, as the hints of labels and buttons follow from the font's
    // metrics.
    void initTestCase()
    {
        // The tool's own font, as its entry point sets it: sizes as in the tool.
        const int iFontId = QFontDatabase::addApplicationFont(":/style/font/NotoSansHans-Medium.otf");
        // value(0) gives an empty name when the font could not be loaded and the list is empty,
        // where an index would be out of range.
        QFont font(QFontDatabase::applicationFontFamilies(iFontId).value(0));
        font.setPointSize(10);
        QApplication::setFont(font);
    }
    void init()
    {
        // A run that was broken off may have left a log file of the same day behind.
        QFile::remove(DailyLogPath());
        appTr = std::make_unique<AppTranslator>();
        wnd = std::make_unique<MainWnd>(nullptr);
        wnd->SetTranslator(appTr->Get());
        wnd->show();
        QVERIFY(QTest::qWaitForWindowExposed(wnd.get()));
        pText = wnd->findChild<QTextEdit*>("objText");
        pPane = wnd->findChild<QWidget*>("objLogWnd");
        pShowLog = wnd->findChild<QPushButton*>("objBtnShowLog");
        // A renamed widget shows up here as a failed check, before a test uses a null pointer.
        QVERIFY(pText && pPane && pShowLog);
        SettleStartMessages();
    }

    void cleanup()
    {
        // The window goes before the translator it was given. After archiveFolderAndClosingSave()
        // wnd is already empty, and reset() then does nothing.
        wnd.reset();
        appTr.reset();
        // Has to follow the reset of wnd: a window that is destroyed with text in its pane writes
        // that text to this file.
        QFile::remove(DailyLogPath());
    }

    void paneClosedAtStartOnChineseSystem()
    {
        QVERIFY(!pPane->isVisible());
        // The button's sign tells the state of the pane throughout these tests: "<" while it is
        // closed, ">" while it is open. The sign is the same in both languages; the tooltip is
        // translated.
        QCOMPARE(pShowLog->text(), QString("<"));
        QCOMPARE(pShowLog->toolTip(), QString("显示日志"));
    }

    void messageColourAndPane_data()
    {
        QTest::addColumn<bool>("bSuccess");
        QTest::newRow("success stays hidden") << true;
        QTest::newRow("failure opens the pane") << false;
    }
    void messageColourAndPane()
    {
        QFETCH(bool, bSuccess);
        HidePane();
        Log("设备 1-3 消息", bSuccess);
        QTextDocument* pDoc = pText->document();
        // A message takes two blocks, a separator line framed by "---" and the text itself. The
        // first one after a clear uses the empty block already there, so the count is 2 and not 3.
        QCOMPARE(pDoc->blockCount(), 2);
        QVERIFY(pDoc->firstBlock().text().startsWith("---"));
        QVERIFY(pDoc->firstBlock().text().endsWith("---"));
        QCOMPARE(pDoc->lastBlock().text(), QString("设备 1-3 消息"));
        QCOMPARE(pDoc->lastBlock().charFormat().foreground().color(), bSuccess ? QColor(Qt::black) : QColor(Qt::red));
        // A failure opens the pane by itself and a success leaves it shut, which is why HidePane()
        // has to come before the message.
        QCOMPARE(pPane->isVisible(), !bSuccess);
        QCOMPARE(pShowLog->text(), bSuccess ? QString("<") : QString(">"));
    }

    void messagesKeepTheirOrder()
    {
        // Many producers at once: one wake-up may cover several messages.
        for (int i = 0; i < 20; ++i)
            wnd->SetInLog(QString("m%1").arg(i), true);
        // 20 messages of two blocks make 40. The count is polled once for the whole batch, so the
        // messages are sent without waiting in between.
        QTRY_COMPARE(pText->document()->blockCount(), 40);
        // Blocks count from 0 and the even ones are separators, so message i stands in block 2 * i
        // + 1: m0 in block 1, m19 in block 39.
        for (int i = 0; i < 20; ++i)
            QCOMPARE(pText->document()->findBlockByNumber(2 * i + 1).text(), QString("m%1").arg(i));
    }

    void fullPaneIsSavedAndEmptied_data()
    {
        QTest::addColumn<int>("iLines");
        QTest::addColumn<bool>("bFlushed");
        // The two rows sit on either side of the limit: 100 lines are still kept when the next
        // message comes, 101 are not.
        QTest::newRow("100 lines stay") << 100 << false;
        QTest::newRow("101 lines are saved first") << 101 << true;
    }
    void fullPaneIsSavedAndEmptied()
    {
        QFETCH(int, iLines);
        QFETCH(bool, bFlushed);
        HidePane();
        // Each message takes two lines; one three-line message makes the count odd.
        const int iMessages = iLines / 2;
        for (int i = 0; i < iMessages; ++i)
            Log(i == 0 && iLines % 2 ? QString("x\ny") : QString("line%1").arg(i), true);
        QCOMPARE(pText->document()->lineCount(), iLines);
        const QString strBefore = pText->toPlainText();
        // Reaching 101 lines does not save anything yet. Saving is left to the message that comes
        // next.
        QVERIFY(!QFile::exists(DailyLogPath()));

        // This message sets off the check. In the 101 row the old text is written and removed
        // first and the message then goes into the empty pane, so it must not turn up in the file.
        Log("next", true);
        if (bFlushed) {
            QCOMPARE(pText->document()->blockCount(), 2);
            QCOMPARE(pText->document()->lastBlock().text(), QString("next"));
            // The file holds exactly the pane's text with one line feed at its end, encoded as
            // UTF-8. The other archive tests expect the same form.
            QCOMPARE(ReadFile(DailyLogPath()), (strBefore + "\n").toUtf8());
        } else {
            // The pane now has 102 lines and there is still no file: the limit is held against the
            // count before the new message is added.
            QCOMPARE(pText->document()->lineCount(), iLines + 2);
            QVERIFY(!QFile::exists(DailyLogPath()));
        }
    }

    void clearButton_data()
    {
        QTest::addColumn<bool>("bEmpty");
        QTest::newRow("empty pane writes nothing") << true;
        QTest::newRow("pane text is archived") << false;
    }
    void clearButton()
    {
        QFETCH(bool, bEmpty);
        if (!bEmpty)
            Log("设备 1-2 烧写成功", true);
        // Taken before the click, since the click empties the pane and the file is compared with
        // what stood there.
        const QString strBefore = pText->toPlainText();
        wnd->findChild<QPushButton*>("btnClear")->click();
        QVERIFY(pText->toPlainText().isEmpty());
        // Clearing an empty pane must not create a file, not even an empty one.
        if (bEmpty)
            QVERIFY(!QFile::exists(DailyLogPath()));
        else
            QCOMPARE(ReadFile(DailyLogPath()), (strBefore + "\n").toUtf8());
    }

    void archiveFolderAndClosingSave()
    {
        auto* pPath = wnd->findChild<QLineEdit*>("objLogPath");
        // The path ends with a slash; jumpOpensTheLogFolder() expects the same form in the address
        // it gets.
        QCOMPARE(pPath->text(), ToolDir() + "/logs/");
        QCOMPARE(pPath->toolTip(), pPath->text());
        QVERIFY(pPath->isReadOnly());
        QVERIFY(QDir(ToolDir() + "/logs").exists());

        Log("last words", false);
        const QString strBefore = pText->toPlainText();
        // Destroying the window is enough to save, without a call of close(). pText dangles from
        // here on, so the text was copied before.
        wnd.reset();
        QCOMPARE(ReadFile(DailyLogPath()), (strBefore + "\n").toUtf8());
    }

    void jumpOpensTheLogFolder()
    {
        UrlCatcher catcher;
        wnd->findChild<QPushButton*>("btnJump")->click();
        // A count of exactly 1 also rules out that one click opens the folder twice.
        QCOMPARE(catcher.lstUrls.size(), 1);
        QCOMPARE(catcher.lstUrls.first(), QUrl::fromLocalFile(ToolDir() + "/logs/"));
    }

    void logButtonFollowsLanguage()
    {
        // The tooltip depends on both the pane's state and the language, so the switch is tried
        // with the pane open, and below with it closed.
        pShowLog->click();
        QVERIFY(pPane->isVisible());
        QCOMPARE(pShowLog->toolTip(), QString("隐藏日志"));
        wnd->SetLanguage(LANGUAGE_EN);
        // Lets the language change take effect before the texts are read; it follows each switch
        // in these tests.
        FlushLanguageChange();
        QCOMPARE(pShowLog->text(), QString(">"));
        QCOMPARE(pShowLog->toolTip(), QString("Hide log"));
        QCOMPARE(wnd->findChild<QPushButton*>("btnJump")->text(), QString("Jump"));
        wnd->SetLanguage(LANGUAGE_ZH);
        FlushLanguageChange();
        QCOMPARE(pShowLog->text(), QString(">"));
        QCOMPARE(pShowLog->toolTip(), QString("隐藏日志"));
        QCOMPARE(wnd->findChild<QPushButton*>("btnJump")->text(), QString("跳转"));

        pShowLog->click();
        wnd->SetLanguage(LANGUAGE_EN);
        FlushLanguageChange();
        QCOMPARE(pShowLog->text(), QString("<"));
        QCOMPARE(pShowLog->toolTip(), QString("Show log"));
    }

    void languageButtonSwitchesAndStores()
    {
        const std::string strXml = (ToolDir() + "/config/InitPara.xml").toLocal8Bit().toStdString();
        auto* pLang = wnd->findChild<QPushButton*>("btnMenu_Language");
        QCOMPARE(pLang->text(), QString("中文"));

        pLang->click();
        FlushLanguageChange();
        QCOMPARE(GlobalClass::GetInstance()->iLanguage, int(LANGUAGE_EN));
        QCOMPARE(pLang->text(), QString("English"));
        QCOMPARE(pPane->findChild<QLabel*>("label")->text(), QString("Log path:"));
        QCOMPARE(wnd->findChild<QPushButton*>("btnClear")->text(), QString("↑Clear"));
        // Read back from the file, which shows that the choice was stored and not just kept in
        // memory.
        QCOMPARE(GlobalClass::GetInstance()->pMiddleLayer->GetXmlLanguage(strXml), int(LANGUAGE_EN));

        // The second click proves that the button goes back and forth, and that the stored value
        // is overwritten by the later choice.
        pLang->click();
        FlushLanguageChange();
        QCOMPARE(GlobalClass::GetInstance()->iLanguage, int(LANGUAGE_ZH));
        QCOMPARE(pLang->text(), QString("中文"));
        QCOMPARE(pPane->findChild<QLabel*>("label")->text(), QString("日志路径："));
        QCOMPARE(GlobalClass::GetInstance()->pMiddleLayer->GetXmlLanguage(strXml), int(LANGUAGE_ZH));
    }

    void englishLeavesNoChineseText()
    {
        wnd->SetLanguage(LANGUAGE_EN);
        FlushLanguageChange();
        QCOMPARE(wnd->windowTitle(), QString("vq73x0_upgrade_tool"));
        // findChildren() also returns hidden widgets, so the texts of closed panels are checked
        // without opening them.
        const auto widgets = wnd->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(w))
                text = l->text();
            // Text and tooltip are joined so that one check covers both. For widgets that are
            // neither button nor label the text is empty and the tooltip alone counts.
            QVERIFY2(!ContainsCjk(text + w->toolTip()), qPrintable(w->objectName() + ": " + text));
        }
        wnd->SetLanguage(LANGUAGE_ZH);
        FlushLanguageChange();
    }

    void keys_data()
    {
        QTest::addColumn<int>("iKey");
        QTest::addColumn<int>("iModifiers");
        // Tells whether the key gets through to the window's default button. A plain Qt dialog
        // would close on Escape and press that button on both Enter and Return.
        QTest::addColumn<bool>("bHandled");
        QTest::newRow("Escape swallowed") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
        QTest::newRow("keypad Enter swallowed") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false;
        QTest::newRow("Return presses the default button") << int(Qt::Key_Return) << int(Qt::NoModifier) << true;
    }
    void keys()
    {
        QFETCH(int, iKey);
        QFETCH(int, iModifiers);
        QFETCH(bool, bHandled);
        pShowLog->click();
        // Serves as a probe: btnClear is made the default button, so an empty pane means that the
        // key pressed it and a remaining text means that the key was swallowed.
        Log("keep me", true);
        auto* pClear = wnd->findChild<QPushButton*>("btnClear");
        pClear->setDefault(true);
        QTest::keyClick(wnd.get(), Qt::Key(iKey), Qt::KeyboardModifiers(iModifiers));
        QVERIFY(wnd->isVisible());
        QCOMPARE(pText->toPlainText().isEmpty(), bHandled);
    }

    void closeWithoutRunEndsAtOnce()
    {
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        QVERIFY(pPage && !pPage->IsRunning());
        // close() returns false when the window refuses the close event, so this check fails if
        // the window asks first or waits for something.
        QVERIFY(wnd->close());
        QVERIFY(!wnd->isVisible());
        // Goes over the other top-level windows too: a question or list left open would remain on
        // the screen after the main window.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!w->isVisible());
    }

    void closeButtonGoesThroughClose()
    {
        wnd->findChild<QPushButton*>("btnMenu_Close")->click();
        QVERIFY(!wnd->isVisible());
    }

    void languageButtonOffDuringRun()
    {
        auto* pLang = wnd->findChild<QPushButton*>("btnMenu_Language");
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        QVERIFY(pLang->isEnabled());
        // Signals are public in Qt, so the test can send the page's signal without a device or a
        // burn. The button is checked right after, so the window has to react before the emit
        // returns.
        emit pPage->SendEdit(false);
        QVERIFY(!pLang->isEnabled());
        emit pPage->SendEdit(true);
        QVERIFY(pLang->isEnabled());
    }

    // A diagnostic log that fails (here from another thread, as the log's own
    // thread reports it) is said once in the pane, in red, and the window
    // goes on; later failures add nothing.
    void diagnosticLogProblemSaidOnce()
    {
        HidePane();
        // join() makes sure that this report is made before the second one, so it is settled which
        // of the two is the first.
        std::thread([] { ReportLogProblem("Failed to open file for writing"); }).join();
        ReportLogProblem("a second failure");
        QTRY_VERIFY(pText->toPlainText().contains("USB日志无法写入(Failed to open file for writing)"));
        QCOMPARE(pText->toPlainText().count("USB日志无法写入"), 1);
        QVERIFY(!pText->toPlainText().contains("a second failure"));
        QVERIFY(pPane->isVisible());
        QCOMPARE(pText->document()->lastBlock().charFormat().foreground().color(), QColor(Qt::red));
    }

    void pageMessagesReachThePane()
    {
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        emit pPage->SendLog("接入设备 1-4", true);
        QTRY_VERIFY(pText->toPlainText().endsWith("接入设备 1-4"));
    }

    void startSizeOnThisScreen()
    {
        // The offscreen screen is 800 pixels wide: full width, 0.9 of the height.
        const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
        QCOMPARE(screen.width(), 800);
        // The product is cut to whole pixels, not rounded. On an 800x600 screen it gives 800x540,
        // the first row of sizeRules_data().
        QCOMPARE(wnd->size(), QSize(800, int(screen.height() * 0.9f)));
        // It cannot be made smaller, unless its frame would leave the screen.
        const QSize frame = wnd->frameGeometry().size() - wnd->size();
        // Without a frame the minimum equals the start size. With a frame 10 pixels wide the width
        // is bounded to 800 - 10 = 790, so that window and frame together still fit.
        QCOMPARE(wnd->minimumSize(), wnd->size().boundedTo(screen - frame));
        // 16777215 is Qt's own value for "no maximum": the window can be enlarged freely.
        QCOMPARE(wnd->maximumSize(), QSize(16777215, 16777215));
    }

    void firstFocusIsOnThePage()
    {
        // focusWidget() is null until the window is active, so the wait has to come first.
        QVERIFY(QTest::qWaitForWindowActive(wnd.get()));
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        QWidget* pFocus = QApplication::focusWidget();
        QVERIFY(pFocus && pPage->isAncestorOf(pFocus));
        // The chip type in force: Space on it changes nothing.
        auto* pChip = qobject_cast<QRadioButton*>(pFocus);
        QVERIFY(pChip && pChip->isChecked());
        for (QPushButton* pButton : wnd->findChild<QWidget*>("objTitleGui")->findChildren<QPushButton*>()) {
            // Two ways to reach a title button by key are closed: without a focus policy Tab and
            // clicks do not focus it, and without autoDefault a dialog does not press it on
            // Return.
            QCOMPARE(pButton->focusPolicy(), Qt::NoFocus);
            QVERIFY(!pButton->autoDefault());
        }
        // Tab walks the page and the pane, never the title bar.
        for (int i = 0; i < 40; ++i) {
            // The focused widget is asked for again in each round, because the Tab before has
            // moved the focus.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(!wnd->findChild<QWidget*>("objTitleGui")->isAncestorOf(QApplication::focusWidget()));
        }
    }

    void strayKeysAtStartChangeNothing_data()
    {
        QTest::addColumn<int>("iKey");
        QTest::newRow("Return") << int(Qt::Key_Return);
        QTest::newRow("Space") << int(Qt::Key_Space);
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    }
    void strayKeysAtStartChangeNothing()
    {
        QFETCH(int, iKey);
        QVERIFY(QTest::qWaitForWindowActive(wnd.get()));
        // The settings file is compared byte by byte with this copy, so a write that changes
        // anything in it is noticed, not just one of the language.
        const QByteArray settings = ReadFile(ToolDir() + "/config/InitPara.xml");
        QWidget* pFocus = QApplication::focusWidget();
        auto* pChip = qobject_cast<QRadioButton*>(pFocus);
        QVERIFY(pChip);
        QTest::keyClick(pFocus, Qt::Key(iKey), iKey == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Leaves time for effects that come through the event loop; checked at once, a late dialog
        // would be missed.
        QTest::qWait(50);
        QCOMPARE(GlobalClass::GetInstance()->iLanguage, int(LANGUAGE_ZH));
        QCOMPARE(wnd->findChild<QPushButton*>("btnMenu_Language")->text(), QString("中文"));
        QCOMPARE(ReadFile(ToolDir() + "/config/InitPara.xml"), settings);
        QVERIFY(pChip->isChecked());
        // Nothing opened: no folder dialog, no reminder.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(w == wnd.get() || !w->isVisible(), qPrintable(w->objectName()));
    }

    void returnPressesTheFocusedButton()
    {
        QVERIFY(QTest::qWaitForWindowActive(wnd.get()));
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        auto* pAdv = pPage->findChild<QPushButton*>("objAdvSet");
        auto* pPanel = pPage->findChild<QWidget*>("groupBox_3");
        pAdv->setFocus();
        QVERIFY(!pPanel->isVisible());
        // Return opens the panel and Space closes it again. A key that pressed the button twice
        // would leave the panel as it was and fail the check that follows.
        QTest::keyClick(pAdv, Qt::Key_Return);
        QVERIFY(pPanel->isVisible());
        QTest::keyClick(pAdv, Qt::Key_Space);
        QVERIFY(!pPanel->isVisible());
    }

    void disabledLanguageButtonLooksDisabled()
    {
        // White text on the blue bar when it can be used, dimmed during a run.
        auto* pLang = wnd->findChild<QPushButton*>("btnMenu_Language");
        auto* pBar = wnd->findChild<QWidget*>("objTitleGui");
        // Counts the nearly white pixels (lightness above 235 of 255) in the button's area. The
        // bar is grabbed and not the button alone, so the bar's background is behind the text as
        // on the screen.
        const auto WhitePixels = [pLang, pBar] {
            const QImage img = pBar->grab(pLang->geometry()).toImage();
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    n += QColor(img.pixel(x, y)).lightness() > 235;
            return n;
        };
        const int iEnabled = WhitePixels();
        // Makes sure that there is text to count; without it the comparisons below could hold for
        // an empty picture.
        QVERIFY(iEnabled > 10);
        wnd->SetPageEditable(false);
        QCOMPARE(WhitePixels(), 0);
        wnd->SetPageEditable(true);
        QCOMPARE(WhitePixels(), iEnabled);
    }

    void qtDialogsFollowLanguage()
    {
        // The folder dialog of the page, in the language of the tool.
        QTranslator qtTexts;
        // The translator is still empty here. It is installed first and then given to the window,
        // whose language switches have to bring Qt's own texts into it.
        QCoreApplication::installTranslator(&qtTexts);
        wnd->SetQtTranslator(&qtTexts);
        // Chinese comes twice, so the way back from English is tested as well as the first switch.
        for (LANGUAGE language : {LANGUAGE_ZH, LANGUAGE_EN, LANGUAGE_ZH}) {
            wnd->SetLanguage(language);
            FlushLanguageChange();
            QStringList texts;
            QString strTitle;
            // Has to be set up before the click, which blocks until the dialog is closed. The
            // timer fires inside the dialog's event loop and answers it there.
            QTimer::singleShot(0, [&] { AnswerFolderDialog(texts, strTitle); });
            wnd->findChild<QPushButton*>("BtnBrowse")->click();
            QVERIFY(!texts.isEmpty());
            if (language == LANGUAGE_EN) {
                QCOMPARE(strTitle, QString("Select folder"));
                QVERIFY2(texts.contains("Cancel"), qPrintable(texts.join('|')));
                QVERIFY2(!ContainsCjk(texts.join(' ')), qPrintable(texts.join('|')));
            } else {
                QCOMPARE(strTitle, QString("选择文件夹"));
                QVERIFY2(texts.contains("取消"), qPrintable(texts.join('|')));
            }
        }
        QCoreApplication::removeTranslator(&qtTexts);
    }

    void fitsANewScreen_data()
    {
        QTest::addColumn<QSize>("before");
        QTest::addColumn<QSize>("after");
        QTest::addColumn<QSize>("expected");
        // The first size gives the start size, here 0.7 of 1366x768 cut to 956x537, and the second
        // is the screen the window then comes to. The expected size leaves out the frame and the
        // minimum size, which fitsANewScreen() adds.
        QTest::newRow("1366x768 to 1280x720 keeps its size") << QSize(1366, 768) << QSize(1280, 720) << QSize(956, 537);
        QTest::newRow("1920x1080 to 1366x768 is fitted") << QSize(1920, 1080) << QSize(1366, 768) << QSize(1344, 756);
        QTest::newRow("1366x768 to 800x600 is fitted") << QSize(1366, 768) << QSize(800, 600) << QSize(800, 537);
        QTest::newRow("1280x720 to 1920x1080 keeps its size") << QSize(1280, 720) << QSize(1920, 1080) << QSize(896, 504);
    }
    void fitsANewScreen()
    {
        QFETCH(QSize, before);
        QFETCH(QSize, after);
        QFETCH(QSize, expected);
        wnd->FitToScreen(QRect(QPoint(0, 0), before));
        // resize() does not go below the minimum size, and the minimum set at start is as large as
        // the start size on the real screen. It is dropped here so that the smaller sizes of the
        // table can be reached.
        wnd->setMinimumSize(0, 0);
        wnd->resize(MainWnd::StartSize(before));
        wnd->FitToScreen(QRect(QPoint(0, 0), before));
        QTRY_COMPARE(wnd->size(), MainWnd::StartSize(before).expandedTo(wnd->minimumSize()));
        wnd->FitToScreen(QRect(QPoint(0, 0), after));
        // A fixed wait and not a QTRY macro: in the rows that keep their size the comparison would
        // hold at once, and a resize coming later would go unseen.
        QTest::qWait(50);
        const QSize frame = wnd->frameGeometry().size() - wnd->size();
        // The minimum size may enlarge the expected size, but the screen less the frame has the
        // last word. For 800x600 with a frame of 8x30 the bound is 792x570, so 800x537 becomes
        // 792x537.
        QCOMPARE(wnd->size(), expected.expandedTo(wnd->minimumSize()).boundedTo(after - frame));
        QVERIFY(wnd->minimumWidth() <= after.width() && wnd->minimumHeight() <= after.height());
        QVERIFY(QRect(QPoint(0, 0), after).contains(wnd->frameGeometry()));
        CheckTextsFit();
    }

    void screenChangeKeepsAFittingSize()
    {
        // What the screen watch calls: the window still fits this screen, so
        // it keeps its size (it used to shrink to a fraction of the screen).
        const QSize before = wnd->size();
        const QSize frame = wnd->frameGeometry().size() - wnd->size();
        const QSize avail = wnd->screen()->availableGeometry().size();
        // Called by name through the meta-object, so a renamed slot is not noticed by the
        // compiler; invokeMethod() then returns false and the check fails.
        QVERIFY(QMetaObject::invokeMethod(wnd.get(), "AdjustSize"));
        QTest::qWait(50);
        QCOMPARE(wnd->size(), before.boundedTo(avail - frame));
        // Guards against a shrunk window: on a screen 800 wide the width has to stay above 720.
        QVERIFY(wnd->size().width() > avail.width() * 0.9);
        CheckTextsFit();
    }

    void bothPanelsOnSmallScreens_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<int>("iScrolls");   // -1: depends on the window frame
        QTest::newRow("1366x768") << QSize(1366, 768) << 0;
        QTest::newRow("1280x720") << QSize(1280, 720) << -1;
        QTest::newRow("800x600") << QSize(800, 600) << 1;
    }
    void bothPanelsOnSmallScreens()
    {
        QFETCH(QSize, screen);
        QFETCH(int, iScrolls);
        wnd->FitToScreen(QRect(QPoint(0, 0), screen));
        // Same preparation as in fitsANewScreen(): without dropping the minimum the window could
        // not take the start size of the screen in the row.
        wnd->setMinimumSize(0, 0);
        wnd->resize(MainWnd::StartSize(screen));
        wnd->FitToScreen(QRect(QPoint(0, 0), screen));
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        pPage->findChild<QPushButton*>("objAdvSet")->click();
        pPage->findChild<QPushButton*>("objBtnHelp")->click();
        auto* pHelp = pPage->findChild<QLabel*>("objLabel1");
        auto* pTree = pPage->findChild<QTreeWidget*>("objDevTree");
        // The window grows to what the panels need, within the screen; what
        // does not fit scrolls.
        QTRY_VERIFY(pHelp->isVisible() && pHelp->height() >= pHelp->sizeHint().height());
        QVERIFY(pPage->findChild<QLabel*>("objLabelRed")->height()
                >= pPage->findChild<QLabel*>("objLabelRed")->sizeHint().height());
        QVERIFY(QRect(QPoint(0, 0), screen).contains(wnd->frameGeometry()));
        // Never squeezed: the page keeps at least its preferred height.
        QTRY_VERIFY(pPage->height() >= pPage->sizeHint().height());
        // Rows with -1 leave the scroll bar unchecked, as it depends on the height of the frame
        // whether the page still fits. For the others 1 means that the bar is shown and 0 that it
        // is not.
        if (iScrolls >= 0)
            QTRY_COMPARE(wnd->findChild<QScrollArea*>("objPageArea")->verticalScrollBar()->isVisible(), iScrolls == 1);
        // The device tree shows its header and at least five rows.
        QVERIFY2(pTree->viewport()->height() >= 5 * 30, qPrintable(QString::number(pTree->viewport()->height())));
        CheckTextsFit();
        pPage->findChild<QPushButton*>("objAdvSet")->click();
        pPage->findChild<QPushButton*>("objBtnHelp")->click();
    }

    void windowMovedOffTheScreenStaysThere()
    {
        // The operator's own placement survives the page's changing texts.
        wnd->move(-200, 40);
        QTest::qWait(50);
        const QPoint pt = wnd->pos();
        // Confirms that the move was accepted. Otherwise the window would stand on the screen and
        // the test would show nothing about a window outside it.
        QVERIFY(pt.x() < 0);
        auto* pStatus = wnd->findChild<QLabel*>("objDevStatus");
        // A longer text changes the label's size hint and sets off a new layout, the moment at
        // which a window could be pulled back.
        pStatus->setText(pStatus->text() + "    ");
        QTest::qWait(100);
        QCOMPARE(wnd->pos(), pt);
    }

    void reminderIsADialogOfTheWindow()
    {
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        wnd->move(60, 30);
        // Returns while the reminder is still open, so the test can look at it and click in it
        // without a timer.
        pPage->BurnBtnClicked();
        QWidget* pRemind = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "BurnPathRemindWndClass" && w->isVisible())
                pRemind = w;
        QVERIFY(pRemind);
        QVERIFY(pRemind->isWindow());
        QCOMPARE(pRemind->windowType(), Qt::Dialog);
        QCOMPARE(pRemind->windowModality(), Qt::WindowModal);
        // The tie to the main window is also made at the level of the native windows, where the
        // window system reads it to keep the dialog above its owner.
        QCOMPARE(pRemind->windowHandle()->transientParent(), wnd->windowHandle());
        QCOMPARE(QApplication::activeModalWidget(), pRemind);
        // Centred on the main window.
        const QPoint d = pRemind->frameGeometry().center() - wnd->frameGeometry().center();
        // manhattanLength() adds both distances: centres 2 and -1 pixels apart give 3. The small
        // allowance is needed because halving odd sizes loses a pixel.
        QVERIFY2(d.manhattanLength() <= 4, qPrintable(QString("%1,%2").arg(d.x()).arg(d.y())));
        // Its own plain look: the application style sheet does not reach it.
        QVERIFY(!pRemind->findChild<QPushButton*>("objBtnStart")->style()->inherits("QStyleSheetStyle"));
        pRemind->findChild<QPushButton*>("objBtnClose")->click();
        QVERIFY(!pRemind->isVisible());
    }

    void fileListStaysOnTheScreen()
    {
        auto* pPage = wnd->findChild<ImageBurnWnd*>("objPage0");
        // The window far left: the list, left of its button, would leave the screen.
        wnd->move(-300, 0);
        pPage->ShowImageList();
        QWidget* pList = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "ImageBurnLstWndClass" && w->isVisible())
                pList = w;
        QVERIFY(pList);
        // The frame is checked and not just the content, against the area that panels and task
        // bars leave free.
        QVERIFY(wnd->screen()->availableGeometry().contains(pList->frameGeometry()));
        pList->close();
    }

    void sizeRules_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<QSize>("start");
        // Shares of the screen, cut to whole pixels: 800 wide gets the full width and 0.9 of the
        // height, 1366 to 3000 get 0.7 of both (1366 * 0.7 = 956.2, so 956), and 3840 gets 0.4 of
        // the width and 0.5 of the height. The 3000 row pins that width to the middle group.
        QTest::newRow("800") << QSize(800, 600) << QSize(800, 540);
        QTest::newRow("1366") << QSize(1366, 768) << QSize(956, 537);
        QTest::newRow("1920") << QSize(1920, 1080) << QSize(1344, 756);
        QTest::newRow("3000 is not wide") << QSize(3000, 2000) << QSize(2100, 1400);
        QTest::newRow("3840") << QSize(3840, 2160) << QSize(1536, 1080);
    }
    void sizeRules()
    {
        QFETCH(QSize, screen);
        QFETCH(QSize, start);
        QCOMPARE(MainWnd::StartSize(screen), start);
    }
};

// The tests count on a Chinese locale: they expect Chinese texts in a new window before any
// switch.
TARVO_UI_TEST_MAIN(TestMainWnd, "zh_CN.UTF-8")
#include "tst_mainwnd.moc"
