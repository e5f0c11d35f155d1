// The title bar: language button, maximise/restore, dragging, help document.

#include "ui/TitleGui.h"
#include "uitestutil.h"

#include <QFile>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <memory>

using namespace uitest;

// init() runs before each test function and each data row, so maximised state, position and
// language never carry over from one to the next.
class TestTitleGui : public QObject
{
    Q_OBJECT
private:
    std::unique_ptr<AppTranslator> appTr;
    std::unique_ptr<QWidget> wnd;
    TitleGui* pBar = nullptr;
    const QRect rcStart{50, 60, 640, 300};

    QPushButton* Button(const char* name) { return pBar->findChild<QPushButton*>(name); }

    // sendEvent() runs the bar's handlers before it returns, so callers can check the window at
    // once. A move names no button of its own and reports the held ones in buttons, as Qt does.
    void Mouse(QEvent::Type type, const QPoint& local, Qt::MouseButtons buttons)
    {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent ev(type, local, pBar->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(pBar, &ev);
    }
    // Press on the bar, move the cursor by delta, release.
    void Drag(const QPoint& delta)
    {
        const QPoint start(5, 5);
        Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
        // The window may already have moved; positions are global.
        const QPoint globalStart = pBar->mapToGlobal(start);
        QMouseEvent move(QEvent::MouseMove, start + delta, globalStart + delta, Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(pBar, &move);
        // After a drag that moved the window, this local point maps to twice delta from the global
        // start: (60, 40) for a delta of (30, 20). The expected position therefore holds only if
        // the release itself moves nothing.
        Mouse(QEvent::MouseButtonRelease, start + delta, Qt::NoButton);
    }
    void DoubleClick() { Mouse(QEvent::MouseButtonDblClick, QPoint(5, 5), Qt::LeftButton); }

private slots:
    void init()
    {
        // Installed before the bar is built, so that its texts can come up in Chinese.
        appTr = std::make_unique<AppTranslator>();
        wnd = std::make_unique<QWidget>(nullptr, Qt::FramelessWindowHint);
        auto* pLayout = new QVBoxLayout(wnd.get());
        pBar = new TitleGui(wnd.get());
        pLayout->addWidget(pBar);
        pLayout->addStretch();
        wnd->setGeometry(rcStart);
        wnd->show();
        QVERIFY(QTest::qWaitForWindowExposed(wnd.get()));
        // The tests compare exact positions, so a platform that places or sizes the window
        // differently must fail here.
        QCOMPARE(wnd->geometry(), rcStart);
    }
    void cleanup()
    {
        // The window goes first and takes the bar with it; the translator's destructor then resets
        // the language and sends its events with no bar left to react.
        wnd.reset();
        appTr.reset();
    }

    void fixedHeight()
    {
        QCOMPARE(pBar->height(), 40);
        // The tool tip stays empty until the first maximise or language switch sets it.
        QCOMPARE(Button("btnMenu_Max")->toolTip(), QString());
    }

    // The label names the language now in use and the signal carries the one just chosen: from 中文
    // the first click emits LANGUAGE_EN and leaves English. Only the spy listens, so the label
    // changes without a translator reload.
    void languageButtonToggles()
    {
        QSignalSpy spy(pBar, &TitleGui::SwLanguage);
        QPushButton* pLang = Button("btnMenu_Language");
        QCOMPARE(pLang->text(), QString("中文"));
        pLang->click();
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<LANGUAGE>(), LANGUAGE_EN);
        QCOMPARE(pLang->text(), QString("English"));
        pLang->click();
        QCOMPARE(spy.count(), 2);
        QCOMPARE(spy.at(1).at(0).value<LANGUAGE>(), LANGUAGE_ZH);
        QCOMPARE(pLang->text(), QString("中文"));
    }

    void languageButtonTextFollowsTranslation()
    {
        appTr->Switch(LANGUAGE_EN);
        QCOMPARE(Button("btnMenu_Language")->text(), QString("English"));
        QCOMPARE(Button("btnMenu_Help")->text(), QString("Help"));
        appTr->Switch(LANGUAGE_ZH);
        QCOMPARE(Button("btnMenu_Language")->text(), QString("中文"));
        QCOMPARE(Button("btnMenu_Help")->text(), QString("帮助"));
    }

    void closeButtonAsksToClose()
    {
        QSignalSpy spy(pBar, &TitleGui::CloseWnd);
        Button("btnMenu_Close")->click();
        QCOMPARE(spy.count(), 1);
        // The button only emits the signal; nothing is connected that would close the window.
        QVERIFY(wnd->isVisible());
    }

    void dragMovesNormalWindow()
    {
        Drag(QPoint(30, 20));
        // (50, 60) plus (30, 20) puts the corner at (80, 80).
        QCOMPARE(wnd->pos(), rcStart.topLeft() + QPoint(30, 20));
        QCOMPARE(wnd->size(), rcStart.size());
    }

    void maximiseRefusesDragAndRestores_data()
    {
        QTest::addColumn<bool>("bDoubleClick");
        QTest::newRow("button") << false;
        QTest::newRow("double click") << true;
    }
    void maximiseRefusesDragAndRestores()
    {
        QFETCH(bool, bDoubleClick);
        QPushButton* pMax = Button("btnMenu_Max");
        const QRect rcAvail = wnd->screen()->availableGeometry();
        // If both rectangles were equal, the checks below could not tell maximised from normal.
        QVERIFY(rcAvail != rcStart);

        bDoubleClick ? DoubleClick() : pMax->click();
        QCOMPARE(wnd->geometry(), rcAvail);
        // The tip names what the next click will do: restore while maximised, maximise once
        // restored.
        QCOMPARE(pMax->toolTip(), QString("还原"));

        // The refused drag must also leave the rectangle kept for restoring untouched, which the
        // second toggle checks.
        Drag(QPoint(40, 40));
        QCOMPARE(wnd->geometry(), rcAvail);

        bDoubleClick ? DoubleClick() : pMax->click();
        QCOMPARE(wnd->geometry(), rcStart);
        QCOMPARE(pMax->toolTip(), QString("最大化"));
    }

    void maxToolTipAfterLanguageSwitch_data()
    {
        QTest::addColumn<bool>("bMaximised");
        QTest::addColumn<QString>("strEnglish");
        QTest::addColumn<QString>("strChinese");
        QTest::newRow("maximised") << true << "Restore" << "还原";
        QTest::newRow("normal") << false << "Max" << "最大化";
    }
    void maxToolTipAfterLanguageSwitch()
    {
        QFETCH(bool, bMaximised);
        QFETCH(QString, strEnglish);
        QFETCH(QString, strChinese);
        QPushButton* pMax = Button("btnMenu_Max");
        if (bMaximised)
            pMax->click();
        appTr->Switch(LANGUAGE_EN);
        QCOMPARE(pMax->toolTip(), strEnglish);
        appTr->Switch(LANGUAGE_ZH);
        QCOMPARE(pMax->toolTip(), strChinese);
        if (bMaximised) {
            pMax->click();
            QCOMPARE(wnd->geometry(), rcStart);
        }
    }

    void rightButtonDoesNotDrag()
    {
        // Built by hand because Mouse() presses with the left button. A bar that took this for a
        // drag would move the window by (20, 20).
        QMouseEvent press(QEvent::MouseButtonPress, QPoint(5, 5), pBar->mapToGlobal(QPoint(5, 5)), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(pBar, &press);
        QMouseEvent move(QEvent::MouseMove, QPoint(25, 25), pBar->mapToGlobal(QPoint(25, 25)), Qt::NoButton,
                         Qt::RightButton, Qt::NoModifier);
        QApplication::sendEvent(pBar, &move);
        QCOMPARE(wnd->pos(), rcStart.topLeft());
    }

    void helpOpensManualOfLanguage_data()
    {
        QTest::addColumn<int>("iLanguage");
        QTest::addColumn<QString>("strFile");
        QTest::newRow("Chinese") << int(LANGUAGE_ZH) << "/TARVO升级烧写工具使用说明.docx";
        QTest::newRow("English") << int(LANGUAGE_EN) << "/TARVO Upgrade Tool Manual.docx";
    }
    void helpOpensManualOfLanguage()
    {
        QFETCH(int, iLanguage);
        QFETCH(QString, strFile);
        appTr->Switch(LANGUAGE(iLanguage));
        const QString strPath = ToolDir() + strFile;
        QCOMPARE(TitleGui::HelpFilePath(), strPath);

        UrlCatcher catcher;
        // A manual left beside the test program by an earlier run would make the first click open
        // it.
        QFile::remove(strPath);
        Button("btnMenu_Help")->click();
        QVERIFY(catcher.lstUrls.isEmpty());   // no manual, nothing happens

        QFile manual(strPath);
        QVERIFY(manual.open(QIODevice::WriteOnly));
        manual.close();
        Button("btnMenu_Help")->click();
        // Removed before the comparisons, since a failing QCOMPARE returns at once and would leave
        // the file behind.
        QFile::remove(strPath);
        QCOMPARE(catcher.lstUrls.size(), 1);
        QCOMPARE(catcher.lstUrls.first(), QUrl::fromLocalFile(strPath));
    }
};

TARVO_UI_TEST_MAIN(TestTitleGui, "zh_CN.UTF-8")
#include "tst_titlegui.moc"
