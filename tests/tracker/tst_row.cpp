// The row widget: its form, the progress bar's colours and texts in both
// languages, and the console popup under the detail button.
#include "TrackerFixture.h"

#include "serial/ComClientRow.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// Drives ComClient trackers through the states of a board and checks what the ComClientRow widget
// built on each one shows. Most state changes arrive through the event loop, so the cases wait for
// them with timeouts before they compare. A RowRecord attached to the tracker collects its start
// requests and log messages. The English translator is installed for the whole application, so
// cleanup removes it after every case, and each case gets a working directory of its own.
const QString kDev = QStringLiteral("2-1");
const QString kCom = QStringLiteral("ttyUSB3");
const QString kGreen = QStringLiteral("QProgressBar::chunk{background:#18D46C}");
const QString kRed = QStringLiteral("QProgressBar::chunk{background:#FF3A3A}");
// Matches neither colour the row sets itself, so finding it after an update proves that the style
// was left alone.
const QString kEarlier = QStringLiteral("QProgressBar::chunk{background:#123456}");

// The row passed in plays no part in the search, so a case that calls this should have just one
// row alive. The result is null when there is no console window.
UsbBootClientLogWnd* ConsoleWindowOf(ComClientRow* pRow)
{
    // The row's console window is a top-level window of its own; the newest
    // one belongs to the newest row.
    UsbBootClientLogWnd* pFound = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* p = qobject_cast<UsbBootClientLogWnd*>(w))
            pFound = p;
    }
    Q_UNUSED(pRow);
    return pFound;
}

}  // namespace

class TestRow : public QObject
{
    Q_OBJECT

    std::unique_ptr<WorkDir> spWork;
    QTranslator trEnglish;

    // The source texts are Chinese, so taking the translator out brings Chinese back. Removing it
    // when it is not installed does no harm, which lets cleanup call this every time.
    void SetEnglish(bool bOn)
    {
        if (bOn)
            QCoreApplication::installTranslator(&trEnglish);
        else
            QCoreApplication::removeTranslator(&trEnglish);
    }

    // Brings a fresh row into a board state the way the page and the monitor do.
    static void BringToState(ComClient& row, RowRecord& rec, int iState)
    {
        // A tracker nobody has touched is idle already.
        if (iState == ComClient::STATE_IDLE)
            return;
        row.SetDevPath(kDev);
        emit row.StartTimer();
        row.SetComName(kCom);
        row.GetComMsg(kCom, QString::fromLatin1(kBootChunk));
        // The boot output is not handled within the call above, so the start request has to be
        // waited for before a burn command makes sense.
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstStart.isEmpty(), 10000);
        // A failed board passes through burning first, so both states need the command; the error
        // text below then ends the run.
        if (iState >= ComClient::STATE_BURNING)
            row.WriteDevCmd(kCom, 0, false);
        if (iState == ComClient::STATE_FAILED)
            row.GetComMsg(kCom, "CRC verify failed\r");
        // On a timeout this macro returns from the helper alone, not from the test. Callers
        // therefore follow with RETURN_IF_FAILED, or they would go on with a board in the wrong
        // state.
        QTRY_COMPARE_WITH_TIMEOUT(row.GetBurnState(), iState, 10000);
        QTest::qWait(300);  // let the repaints of the state changes arrive
    }

private slots:
    void initTestCase()
    {
        QVERIFY(trEnglish.load(QStringLiteral(":/style/language/tool_en.qm")));
        ComClient::SetTimeScale(20.0);  // no timer expires during a case
    }
    void init() { spWork = std::make_unique<WorkDir>(); }
    // Runs after a failed case too, so English cannot leak into the next one.
    void cleanup()
    {
        SetEnglish(false);
        spWork.reset();
    }

    void form()
    {
        ComClient tracker;
        ComClientRow row(&tracker);
        QCOMPARE(row.objectName(), QStringLiteral("ComClientClass"));
        QCOMPARE(row.windowTitle(), QStringLiteral("ComClient"));
        auto* pGrid = qobject_cast<QGridLayout*>(row.layout());
        QVERIFY(pGrid);
        QCOMPARE(pGrid->objectName(), QStringLiteral("gridLayout"));
        QCOMPARE(pGrid->spacing(), 0);
        QCOMPARE(pGrid->contentsMargins(), QMargins(0, 0, 0, 0));
        auto* pBar = row.findChild<QProgressBar*>("objProgressBar");
        auto* pBurn = row.findChild<QPushButton*>("objStartBurn");
        auto* pFlag = row.findChild<QLabel*>("objComFlag");
        auto* pShow = row.findChild<QPushButton*>("objShowLog");
        QVERIFY(pBar && pBurn && pFlag && pShow);
        QCOMPARE(pGrid->itemAtPosition(0, 0)->widget(), pBar);
        QCOMPARE(pGrid->itemAtPosition(0, 4)->widget(), pShow);
        QCOMPARE(pBar->value(), 0);
        QCOMPARE(pBar->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        // The row is never shown here, so isVisible would be false for all its children. isHidden
        // tells the ones hidden on purpose from those merely waiting for their parent.
        QVERIFY(pBurn->isHidden());
        QVERIFY(pFlag->isHidden());
        QVERIFY(!pShow->isHidden());
        QCOMPARE(pShow->text(), QStringLiteral(" 详细 "));
        QCOMPARE(pShow->toolTip(), QStringLiteral("详细日志"));
        QCOMPARE(pBurn->text(), QStringLiteral("烧写"));
        // The port label follows the tracker even while it is hidden.
        tracker.SetComName(kCom);
        QCOMPARE(pFlag->text(), kCom);
    }

    void progressPicture_data()
    {
        QTest::addColumn<int>("iState");
        QTest::addColumn<float>("fValue");
        QTest::addColumn<bool>("bEnglish");
        QTest::addColumn<QString>("strText");
        QTest::addColumn<int>("iBar");
        QTest::addColumn<QString>("strStyle");
        // A value of 100 wins over the state: the board has failed, yet the bar reads finished and
        // turns green.
        QTest::newRow("finished while failed, zh") << 4 << 100.0f << false << "烧写完成(100%)" << 100 << kGreen;
        QTest::newRow("finished while failed, en") << 4 << 100.0f << true << "Burn finished(100%)" << 100 << kGreen;
        QTest::newRow("finished while ready") << 2 << 100.0f << false << "烧写完成(100%)" << 100 << kGreen;
        // The percentage is cut, not rounded: 37.9 shows as 37, in the text and on the bar alike.
        QTest::newRow("burning, zh") << 3 << 37.9f << false << "正在烧写(37%)" << 37 << kGreen;
        QTest::newRow("burning, en") << 3 << 37.9f << true << "Burn(37%)" << 37 << kGreen;
        QTest::newRow("failed, zh") << 4 << 37.9f << false << "烧写失败(37%)" << 37 << kRed;
        QTest::newRow("failed, en") << 4 << 37.9f << true << "Burn failed(37%)" << 37 << kRed;
        // Below 100, an idle or ready board gets the bare percentage and no new colour.
        QTest::newRow("idle keeps colour") << 0 << 0.0f << false << "(0%)" << 0 << kEarlier;
        QTest::newRow("ready keeps colour") << 2 << 0.0f << true << "(0%)" << 0 << kEarlier;
        // 99.99 is cut to 99 and does not count as finished, so rounding up before the test for
        // 100 would break this row.
        QTest::newRow("just below full") << 0 << 99.99f << false << "(99%)" << 99 << kEarlier;
        QTest::newRow("below one while burning") << 3 << 0.5f << false << "正在烧写(0%)" << 0 << kGreen;
    }
    void progressPicture()
    {
        QFETCH(int, iState);
        QFETCH(float, fValue);
        QFETCH(bool, bEnglish);
        QFETCH(QString, strText);
        QFETCH(int, iBar);
        QFETCH(QString, strStyle);
        RowRecord rec;
        ComClient tracker;
        ComClientRow row(&tracker);
        rec.Attach(&tracker);
        BringToState(tracker, rec, iState);
        RETURN_IF_FAILED();
        auto* pBar = row.findChild<QProgressBar*>("objProgressBar");
        // Set only after the board has reached its state, since updates on the way there may style
        // the bar themselves.
        pBar->setStyleSheet(kEarlier);
        SetEnglish(bEnglish);
        // Called by name, which fails if the slot is renamed or its argument type changes. The
        // direct connection runs it at once, so the checks below need no wait.
        QVERIFY(QMetaObject::invokeMethod(&row, "UpdateProgress", Qt::DirectConnection, Q_ARG(float, fValue)));
        QCOMPARE(pBar->format(), strText);
        // text() expands placeholders such as %p in the format. The percent sign before the
        // bracket is not one, so both strings must agree.
        QCOMPARE(pBar->text(), strText);
        QCOMPARE(pBar->value(), iBar);
        QCOMPARE(pBar->styleSheet(), strStyle);
    }

    // The form's texts stay in the language of the row's creation; progress
    // texts follow the language in force when they are drawn.
    void languageOfTexts()
    {
        ComClient trackerZh;
        ComClientRow rowZh(&trackerZh);
        // Falls between the two rows on purpose: the first form is built in Chinese, the second in
        // English.
        SetEnglish(true);
        ComClient trackerEn;
        ComClientRow rowEn(&trackerEn);
        auto* pShowZh = rowZh.findChild<QPushButton*>("objShowLog");
        auto* pShowEn = rowEn.findChild<QPushButton*>("objShowLog");
        QCOMPARE(pShowZh->text(), QStringLiteral(" 详细 "));
        QCOMPARE(pShowEn->text(), QStringLiteral(" Detail "));
        QCOMPARE(pShowEn->toolTip(), QStringLiteral("Detail log"));
        QCOMPARE(rowEn.findChild<QPushButton*>("objStartBurn")->text(), QStringLiteral("Burn"));

        // The row built in Chinese now draws its progress in English; below, the other row does
        // the reverse, while both buttons keep their first texts.
        QVERIFY(QMetaObject::invokeMethod(&rowZh, "UpdateProgress", Qt::DirectConnection, Q_ARG(float, 100.0f)));
        QCOMPARE(rowZh.findChild<QProgressBar*>("objProgressBar")->format(), QStringLiteral("Burn finished(100%)"));
        SetEnglish(false);
        QVERIFY(QMetaObject::invokeMethod(&rowEn, "UpdateProgress", Qt::DirectConnection, Q_ARG(float, 100.0f)));
        QCOMPARE(rowEn.findChild<QProgressBar*>("objProgressBar")->format(), QStringLiteral("烧写完成(100%)"));
        QCOMPARE(pShowEn->text(), QStringLiteral(" Detail "));
        QCOMPARE(pShowZh->text(), QStringLiteral(" 详细 "));
    }

    // Operator messages are translated when they are sent, on the row's threads too.
    void messagesInEnglish()
    {
        // Must come before the board is driven, because a message already sent keeps its language.
        SetEnglish(true);
        RowRecord rec;
        ComClient tracker;
        rec.Attach(&tracker);
        BringToState(tracker, rec, ComClient::STATE_FAILED);
        RETURN_IF_FAILED();
        const QStringList lstExpected{"dev 2-1-ttyUSB3 is in UBOOT mode already", "dev 2-1 start burning",
                                      "dev 2-1 USB data transmission error, please check the USB connection"};
        QStringList lstTexts;
        for (const auto& entry : rec.lstLog)
            lstTexts << entry.first;
        // Comparing the whole list also catches a message that is extra, missing or out of order.
        QCOMPARE(lstTexts, lstExpected);
    }

    // The detail button opens the console window as a popup just below it,
    // its right edge at the button's left edge.
    void detailPopup()
    {
        QWidget host;
        host.resize(600, 200);
        host.move(300, 200);
        ComClient tracker;
        ComClientRow* pRow = new ComClientRow(&tracker, &host);
        pRow->setGeometry(250, 40, 260, 23);
        host.show();
        // The position check maps row coordinates to the screen, which needs the host window to be
        // really there.
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        UsbBootClientLogWnd* pWnd = ConsoleWindowOf(pRow);
        QVERIFY(pWnd);
        QVERIFY(!pWnd->isVisible());

        auto* pShow = pRow->findChild<QPushButton*>("objShowLog");
        QTest::mouseClick(pShow, Qt::LeftButton);
        QTRY_VERIFY(pWnd->isVisible());
        const Qt::WindowFlags f = pWnd->windowFlags();
        // Qt::Popup is made of several bits, one shared with ordinary windows, so a plain non-zero
        // test would pass for any window. The two hints below are single bits.
        QVERIFY((f & Qt::Popup) == Qt::Popup);
        QVERIFY(f & Qt::FramelessWindowHint);
        QVERIFY(f & Qt::BypassWindowManagerHint);
        // Worked out in the row's coordinates, then mapped to the screen. With a button at x 220
        // and a window 400 wide, the window starts at x -180 and so ends where the button begins.
        const QPoint ptExpected = pRow->mapToGlobal(QPoint(pShow->x() - pWnd->width(), pShow->y() + pShow->height()));
        QTRY_COMPARE(pWnd->pos(), ptExpected);
        // An open popup grabs mouse and keyboard input, so it is closed before the case ends.
        pWnd->hide();
    }

    // The console window shows the board's output from "USB U-Boot" on, keeps
    // it while hidden, and starts afresh with each burn command.
    void consoleWindowContent()
    {
        RowRecord rec;
        ComClient tracker;
        ComClientRow row(&tracker);
        rec.Attach(&tracker);
        UsbBootClientLogWnd* pWnd = ConsoleWindowOf(&row);
        auto* pEdit = pWnd->findChild<QTextEdit*>("objBurnLog");
        QVERIFY(pEdit);
        tracker.SetDevPath(kDev);
        emit tracker.StartTimer();
        tracker.SetComName(kCom);
        tracker.GetComMsg(kCom, "before the banner\r");
        // Gives text from before the banner time to arrive; without the wait, its absence below
        // would prove little.
        QTest::qWait(300);
        tracker.GetComMsg(kCom, QString::fromLatin1(kBootChunk));
        QTRY_VERIFY_WITH_TIMEOUT(!rec.lstStart.isEmpty(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(pEdit->toPlainText().contains("Err:  serial"), 10000);
        QVERIFY(!pEdit->toPlainText().contains("before the banner"));
        // Shown, hidden and shown again, to see that opening the window does not clear what it has
        // gathered.
        QVERIFY(QMetaObject::invokeMethod(&row, "ShowLog"));
        // The window names the board's console log file, where all its text is.
        auto* pNote = pWnd->findChild<QLabel*>("objLogFileNote");
        QVERIFY(pNote);
        QVERIFY2(pNote->text().contains(ComClient::MakeLogPath(kDev)), qPrintable(pNote->text()));
        pWnd->hide();
        QVERIFY(QMetaObject::invokeMethod(&row, "ShowLog"));
        QVERIFY(pEdit->toPlainText().contains("Err:  serial"));
        pWnd->hide();
        tracker.WriteDevCmd(kCom, 0, false);
        // No wait here: the window has to be empty by the time the burn command returns, so that
        // no old output mixes with the new run.
        QVERIFY(pEdit->toPlainText().isEmpty());
        tracker.GetComMsg(kCom, "reading part0\r");
        QTRY_VERIFY_WITH_TIMEOUT(pEdit->toPlainText().contains("reading part0"), 10000);
    }

    // A lost board during a run: the bar turns red at the value it had.
    void lostBoardTurnsRed()
    {
        RowRecord rec;
        ComClient tracker;
        ComClientRow row(&tracker);
        rec.Attach(&tracker);
        BringToState(tracker, rec, ComClient::STATE_BURNING);
        RETURN_IF_FAILED();
        // The first image is 25000 of 100000 in all, so finishing it alone puts the bar at 25%.
        const QList<ImageItem> lst = MakeItems({25000, 75000});
        tracker.SetImageInfo(TotalOf(lst), lst);
        // BringToState sent its burn command before the images were set; this one starts a run
        // with the sizes in place.
        tracker.WriteDevCmd(kCom, 0, false);
        tracker.GetComMsg(kCom, QString(kMarker) + "\r");
        auto* pBar = row.findChild<QProgressBar*>("objProgressBar");
        // The bar must have reached 25% before the board is lost, or there would be no earlier
        // value for the failure to keep.
        QTRY_COMPARE_WITH_TIMEOUT(pBar->format(), QStringLiteral("正在烧写(25%)"), 10000);
        tracker.DevAbDisConn(kDev, true);
        QTRY_COMPARE_WITH_TIMEOUT(pBar->format(), QStringLiteral("烧写失败(25%)"), 10000);
        QCOMPARE(pBar->styleSheet(), kRed);
        QCOMPARE(pBar->value(), 25);
    }
};

QTEST_MAIN(TestRow)
#include "tst_row.moc"
