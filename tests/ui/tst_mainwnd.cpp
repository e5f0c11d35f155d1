// The main window: log pipeline and pane, archive, language switch, keys,
// closing and sizing.

#include "app/MiddleLayer.h"
#include "log/Log.h"
#include "burn/ImageBurnWnd.h"
#include "ui/MainWnd.h"
#include "uitestutil.h"

#include <QFile>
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

class TestMainWnd : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<AppTranslator> appTr;
    std::unique_ptr<MainWnd> wnd;
    QTextEdit* pText = nullptr;
    QWidget* pPane = nullptr;
    QPushButton* pShowLog = nullptr;

    // Queues a message and waits until the pane shows it.
    void Log(const QString& text, bool bSuccess)
    {
        const int before = pText->document()->blockCount();
        wnd->SetInLog(text, bSuccess);
        QTRY_VERIFY(pText->toPlainText().endsWith(text) && pText->document()->blockCount() != before);
    }
    // The burn page reports at start (no image folder, no boot-loader set here,
    // the COM count tip), partly from its check workers. Wait for all of it,
    // then start every test from an empty, hidden pane.
    void SettleStartMessages()
    {
        QTRY_VERIFY(pText->toPlainText().contains("请核对") && pText->toPlainText().contains("UBoot"));
        QTest::qWait(200);
        pText->clear();
        if (pPane->isVisibleTo(wnd.get()))
            pShowLog->click();
        QFile::remove(DailyLogPath());
    }
    void HidePane()
    {
        if (pPane->isVisibleTo(wnd.get()))
            pShowLog->click();
        QVERIFY(!pPane->isVisibleTo(wnd.get()));
    }

private slots:
    void init()
    {
        QFile::remove(DailyLogPath());
        appTr = std::make_unique<AppTranslator>();
        wnd = std::make_unique<MainWnd>(nullptr);
        wnd->SetTranslator(appTr->Get());
        wnd->show();
        QVERIFY(QTest::qWaitForWindowExposed(wnd.get()));
        pText = wnd->findChild<QTextEdit*>("objText");
        pPane = wnd->findChild<QWidget*>("objLogWnd");
        pShowLog = wnd->findChild<QPushButton*>("objBtnShowLog");
        QVERIFY(pText && pPane && pShowLog);
        SettleStartMessages();
    }

    void cleanup()
    {
        wnd.reset();
        appTr.reset();
        QFile::remove(DailyLogPath());
    }

    void paneClosedAtStartOnChineseSystem()
    {
        QVERIFY(!pPane->isVisible());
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
        QCOMPARE(pDoc->blockCount(), 2);
        QVERIFY(pDoc->firstBlock().text().startsWith("---"));
        QVERIFY(pDoc->firstBlock().text().endsWith("---"));
        QCOMPARE(pDoc->lastBlock().text(), QString("设备 1-3 消息"));
        QCOMPARE(pDoc->lastBlock().charFormat().foreground().color(), bSuccess ? QColor(Qt::black) : QColor(Qt::red));
        QCOMPARE(pPane->isVisible(), !bSuccess);
        QCOMPARE(pShowLog->text(), bSuccess ? QString("<") : QString(">"));
    }

    void messagesKeepTheirOrder()
    {
        // Many producers at once: one wake-up may cover several messages.
        for (int i = 0; i < 20; ++i)
            wnd->SetInLog(QString("m%1").arg(i), true);
        QTRY_COMPARE(pText->document()->blockCount(), 40);
        for (int i = 0; i < 20; ++i)
            QCOMPARE(pText->document()->findBlockByNumber(2 * i + 1).text(), QString("m%1").arg(i));
    }

    void fullPaneIsSavedAndEmptied_data()
    {
        QTest::addColumn<int>("iLines");
        QTest::addColumn<bool>("bFlushed");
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
        QVERIFY(!QFile::exists(DailyLogPath()));

        Log("next", true);
        if (bFlushed) {
            QCOMPARE(pText->document()->blockCount(), 2);
            QCOMPARE(pText->document()->lastBlock().text(), QString("next"));
            QCOMPARE(ReadFile(DailyLogPath()), (strBefore + "\n").toUtf8());
        } else {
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
        const QString strBefore = pText->toPlainText();
        wnd->findChild<QPushButton*>("btnClear")->click();
        QVERIFY(pText->toPlainText().isEmpty());
        if (bEmpty)
            QVERIFY(!QFile::exists(DailyLogPath()));
        else
            QCOMPARE(ReadFile(DailyLogPath()), (strBefore + "\n").toUtf8());
    }

    void archiveFolderAndClosingSave()
    {
        auto* pPath = wnd->findChild<QLineEdit*>("objLogPath");
        QCOMPARE(pPath->text(), ToolDir() + "/logs/");
        QCOMPARE(pPath->toolTip(), pPath->text());
        QVERIFY(pPath->isReadOnly());
        QVERIFY(QDir(ToolDir() + "/logs").exists());

        Log("last words", false);
        const QString strBefore = pText->toPlainText();
        wnd.reset();
        QCOMPARE(ReadFile(DailyLogPath()), (strBefore + "\n").toUtf8());
    }

    void jumpOpensTheLogFolder()
    {
        UrlCatcher catcher;
        wnd->findChild<QPushButton*>("btnJump")->click();
        QCOMPARE(catcher.lstUrls.size(), 1);
        QCOMPARE(catcher.lstUrls.first(), QUrl::fromLocalFile(ToolDir() + "/logs/"));
    }

    void logButtonFollowsLanguage()
    {
        pShowLog->click();
        QVERIFY(pPane->isVisible());
        QCOMPARE(pShowLog->toolTip(), QString("隐藏日志"));
        wnd->SetLanguage(LANGUAGE_EN);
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
        QCOMPARE(GlobalClass::GetInstance()->pMiddleLayer->GetXmlLanguage(strXml), int(LANGUAGE_EN));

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
        const auto widgets = wnd->findChildren<QWidget*>();
        for (QWidget* w : widgets) {
            QString text;
            if (auto* b = qobject_cast<QAbstractButton*>(w))
                text = b->text();
            else if (auto* l = qobject_cast<QLabel*>(w))
                text = l->text();
            QVERIFY2(!ContainsCjk(text + w->toolTip()), qPrintable(w->objectName() + ": " + text));
        }
        wnd->SetLanguage(LANGUAGE_ZH);
        FlushLanguageChange();
    }

    void keys_data()
    {
        QTest::addColumn<int>("iKey");
        QTest::addColumn<int>("iModifiers");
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
        QVERIFY(wnd->close());
        QVERIFY(!wnd->isVisible());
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
        QCOMPARE(wnd->size(), QSize(800, int(screen.height() * 0.9f)));
        QCOMPARE(wnd->minimumSize(), wnd->size());
        QCOMPARE(wnd->maximumSize(), QSize(16777215, 16777215));
    }

    void sizeRules_data()
    {
        QTest::addColumn<QSize>("screen");
        QTest::addColumn<double>("dScale");
        QTest::addColumn<QSize>("start");
        QTest::addColumn<QSize>("changed");
        QTest::newRow("800") << QSize(800, 600) << 1.0 << QSize(800, 540) << QSize(720, 480);
        QTest::newRow("1920") << QSize(1920, 1080) << 1.0 << QSize(1344, 756) << QSize(960, 540);
        QTest::newRow("1920 at 150%") << QSize(1920, 1080) << 1.5 << QSize(1344, 756) << QSize(1440, 810);
        QTest::newRow("3000 is not wide") << QSize(3000, 2000) << 1.0 << QSize(2100, 1400) << QSize(1500, 1000);
        QTest::newRow("3840") << QSize(3840, 2160) << 1.0 << QSize(1536, 1080) << QSize(1536, 1080);
    }
    void sizeRules()
    {
        QFETCH(QSize, screen);
        QFETCH(double, dScale);
        QFETCH(QSize, start);
        QFETCH(QSize, changed);
        QCOMPARE(MainWnd::StartSize(screen), start);
        QCOMPARE(MainWnd::ScreenChangeSize(screen, dScale), changed);
    }
};

TARVO_UI_TEST_MAIN(TestMainWnd, "zh_CN.UTF-8")
#include "tst_mainwnd.moc"
