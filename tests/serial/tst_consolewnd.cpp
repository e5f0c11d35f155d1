// The device console window: line ends, colours, plain-text display and
// keeping its text across hide and show.
#include "ui/UsbBootClientLogWnd.h"

#include <QCoreApplication>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace {

QTextEdit* Edit(UsbBootClientLogWnd& wnd)
{
    return wnd.findChild<QTextEdit*>(QStringLiteral("objBurnLog"));
}

// The colour of the text that starts block iBlock.
QColor BlockColour(QTextEdit* pEdit, int iBlock)
{
    const QTextBlock block = pEdit->document()->findBlockByNumber(iBlock);
    return block.begin().fragment().charFormat().foreground().color();
}

} // namespace

class TestConsoleWnd : public QObject
{
    Q_OBJECT
private slots:
    void form()
    {
        UsbBootClientLogWnd wnd(nullptr);
        QTextEdit* pEdit = Edit(wnd);
        QVERIFY(pEdit);
        QVERIFY(pEdit->isReadOnly());
        QCOMPARE(wnd.parent(), nullptr);
        QCOMPARE(wnd.objectName(), QStringLiteral("UsbBootClientLogWndClass"));
        QCOMPARE(wnd.size(), QSize(537, 400));
        QCOMPARE(wnd.windowTitle(), QStringLiteral("UsbBootClientLogWnd"));
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        // The wide frame setting must not swallow the text area.
        QVERIFY(pEdit->viewport()->width() > 100);
        QVERIFY(pEdit->viewport()->height() > 100);
    }

    void lineEnds_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("shown");
        QTest::newRow("crlf") << QStringLiteral("ab\r\ncd\r\nef") << QStringLiteral("ab\ncd\nef");
        QTest::newRow("lone cr") << QStringLiteral("ab\rcd") << QStringLiteral("ab\ncd");
        QTest::newRow("lone lf") << QStringLiteral("ab\ncd") << QStringLiteral("ab\ncd");
        QTest::newRow("mixed") << QStringLiteral("ab\r\ncd\ref\ngh") << QStringLiteral("ab\ncd\nef\ngh");
        QTest::newRow("trailing crlf") << QStringLiteral("ab\r\n") << QStringLiteral("ab\n");
        QTest::newRow("empty") << QString() << QString();
    }
    void lineEnds()
    {
        QFETCH(QString, chunk);
        QFETCH(QString, shown);
        UsbBootClientLogWnd wnd(nullptr);
        wnd.AppendLog(chunk, true);
        QCOMPARE(Edit(wnd)->toPlainText(), shown);
    }

    void eachChunkIsAParagraph()
    {
        UsbBootClientLogWnd wnd(nullptr);
        wnd.AppendLog(QStringLiteral("one"), true);
        wnd.AppendLog(QStringLiteral("two"), true);
        QCOMPARE(Edit(wnd)->toPlainText(), QStringLiteral("one\ntwo"));
    }

    void coloursStayWithTheirChunks()
    {
        UsbBootClientLogWnd wnd(nullptr);
        QTextEdit* pEdit = Edit(wnd);
        const QColor before = pEdit->textColor();
        wnd.AppendLog(QStringLiteral("booting"), true);
        wnd.AppendLog(QStringLiteral("CRC verify failed\r\nagain"), false);
        wnd.AppendLog(QStringLiteral("=> "), true);
        QCOMPARE(BlockColour(pEdit, 0), QColor(Qt::black));
        QCOMPARE(BlockColour(pEdit, 1), QColor(Qt::red));
        QCOMPARE(BlockColour(pEdit, 2), QColor(Qt::red));   // "again", same chunk
        QCOMPARE(BlockColour(pEdit, 3), QColor(Qt::black));
        // The editor's own current colour is not left changed.
        QCOMPARE(pEdit->textColor(), before);
    }

    void markupIsShownAsText_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::newRow("bold") << QStringLiteral("<b>bold</b> text");
        QTest::newRow("image") << QStringLiteral("<img src=\"/etc/passwd\"><a href=\"x\">l</a>");
        QTest::newRow("html doc") << QStringLiteral("<html><body><h1>x</h1></body></html>");
        QTest::newRow("entity") << QStringLiteral("a &amp; b &lt;");
    }
    void markupIsShownAsText()
    {
        QFETCH(QString, chunk);
        UsbBootClientLogWnd wnd(nullptr);
        wnd.AppendLog(chunk, false);
        QCOMPARE(Edit(wnd)->toPlainText(), chunk);
        QCOMPARE(BlockColour(Edit(wnd), 0), QColor(Qt::red));
    }

    void keepsTextAcrossHideAndShow()
    {
        UsbBootClientLogWnd wnd(nullptr);
        wnd.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        wnd.AppendLog(QStringLiteral("U-Boot 2020.04\r\n"), true);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        wnd.hide();
        wnd.AppendLog(QStringLiteral("=> "), true);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        QCOMPARE(Edit(wnd)->toPlainText(), QStringLiteral("U-Boot 2020.04\n\n=> "));
    }

    void clearText()
    {
        UsbBootClientLogWnd wnd(nullptr);
        wnd.AppendLog(QStringLiteral("old"), false);
        wnd.ClearText();
        QVERIFY(Edit(wnd)->toPlainText().isEmpty());
        wnd.AppendLog(QStringLiteral("new"), true);
        QCOMPARE(Edit(wnd)->toPlainText(), QStringLiteral("new"));
        QCOMPARE(Edit(wnd)->document()->blockCount(), 1);
        QCOMPARE(BlockColour(Edit(wnd), 0), QColor(Qt::black));
    }
    // A long console burst (10 MB in the chunk sizes a port delivers) is
    // taken in full and stays in order.
    void burst()
    {
        UsbBootClientLogWnd wnd(nullptr);
        wnd.show();
        QString strChunk;
        while (strChunk.size() < 4096)
            strChunk += QStringLiteral("write image data success! 0123456789 abcdefghijklmnopqrstuvwxyz\r\n");
        const int iChunks = (10 * 1024 * 1024) / strChunk.size() + 1;
        for (int i = 0; i < iChunks; ++i) {
            wnd.AppendLog(strChunk, i % 5 != 0);
            if (i % 256 == 0)
                QCoreApplication::processEvents();
        }
        wnd.AppendLog(QStringLiteral("=> "), true);
        const QTextDocument* pDoc = Edit(wnd)->document();
        // Each chunk: its lines, one break per CR LF, plus the paragraph break.
        const int iLinesPerChunk = strChunk.count(QStringLiteral("\r\n"));
        QCOMPARE(pDoc->blockCount(), iChunks * (iLinesPerChunk + 1) + 1);
        QCOMPARE(pDoc->lastBlock().text(), QStringLiteral("=> "));
    }
};

QTEST_MAIN(TestConsoleWnd)
#include "tst_consolewnd.moc"
