// The device console window: line ends, colours, plain-text display and
// keeping its text across hide and show.
#include "serial/UsbBootClientLogWnd.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTranslator>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

namespace {

// Returns null when no child carries that object name. form() checks for this, and the other tests
// use the result directly, so renaming the widget breaks them all.
QTextEdit* Edit(UsbBootClientLogWnd& wnd)
{
    return wnd.findChild<QTextEdit*>(QStringLiteral("objBurnLog"));
}

// The colour of the text that starts block iBlock.
QColor BlockColour(QTextEdit* pEdit, int iBlock)
{
    // Blocks count from 0. Only the first fragment is read, so the block must hold text, and a
    // colour change further along the line goes unseen.
    const QTextBlock block = pEdit->document()->findBlockByNumber(iBlock);
    return block.begin().fragment().charFormat().foreground().color();
}

} // namespace

// Each test builds its own window, so the tests share no state and can run in any order. A slot
// whose name ends in _data fills the rows for the slot of the same name without it.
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
        // Checked before show(), because a window manager may resize the window once it is mapped.
        QCOMPARE(wnd.size(), QSize(537, 400));
        QCOMPARE(wnd.windowTitle(), QStringLiteral("UsbBootClientLogWnd"));
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        // The wide frame setting must not swallow the text area.
        QVERIFY(pEdit->viewport()->width() > 100);
        QVERIFY(pEdit->viewport()->height() > 100);
    }

    // The "shown" column uses \n because toPlainText() returns every block break as that
    // character, however the break arrived.
    void lineEnds_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("shown");
        // The pair must count as one break. Handling \r and \n separately would give
        // "ab\n\ncd\n\nef".
        QTest::newRow("crlf") << QStringLiteral("ab\r\ncd\r\nef") << QStringLiteral("ab\ncd\nef");
        QTest::newRow("lone cr") << QStringLiteral("ab\rcd") << QStringLiteral("ab\ncd");
        QTest::newRow("lone lf") << QStringLiteral("ab\ncd") << QStringLiteral("ab\ncd");
        QTest::newRow("mixed") << QStringLiteral("ab\r\ncd\ref\ngh") << QStringLiteral("ab\ncd\nef\ngh");
        // The final line end is kept and leaves an empty last block.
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

    // Neither chunk has a line end, so the \n between them can come only from AppendLog starting a
    // new paragraph.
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
        // Taken before the first append, for comparison once both colours have been used.
        const QColor before = pEdit->textColor();
        wnd.AppendLog(QStringLiteral("booting"), true);
        // The line end inside this chunk makes two blocks, numbers 1 and 2, which puts the prompt
        // in block 3. The false flag selects red, true selects black.
        wnd.AppendLog(QStringLiteral("CRC verify failed\r\nagain"), false);
        wnd.AppendLog(QStringLiteral("=> "), true);
        QCOMPARE(BlockColour(pEdit, 0), QColor(Qt::black));
        QCOMPARE(BlockColour(pEdit, 1), QColor(Qt::red));
        QCOMPARE(BlockColour(pEdit, 2), QColor(Qt::red));   // "again", same chunk
        QCOMPARE(BlockColour(pEdit, 3), QColor(Qt::black));
        // The editor's own current colour is not left changed.
        QCOMPARE(pEdit->textColor(), before);
    }

    // The chunk serves as its own expected text, so the rows hold no \r, which would come back as
    // \n. Were the first row read as HTML, it would show as "bold text" and fail.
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
        // Set before show(), since changing the flags of a visible widget hides it.
        wnd.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        wnd.AppendLog(QStringLiteral("U-Boot 2020.04\r\n"), true);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        wnd.hide();
        // Appended while hidden, so the text must reach the document without the window being on
        // screen.
        wnd.AppendLog(QStringLiteral("=> "), true);
        wnd.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wnd));
        // Two breaks stand before the prompt: one from the chunk's own \r\n, one from the new
        // paragraph of the next chunk.
        QCOMPARE(Edit(wnd)->toPlainText(), QStringLiteral("U-Boot 2020.04\n\n=> "));
    }

    void clearText()
    {
        UsbBootClientLogWnd wnd(nullptr);
        // Written in red so that a colour surviving ClearText() would show up in the black text
        // that follows.
        wnd.AppendLog(QStringLiteral("old"), false);
        wnd.ClearText();
        QVERIFY(Edit(wnd)->toPlainText().isEmpty());
        wnd.AppendLog(QStringLiteral("new"), true);
        QCOMPARE(Edit(wnd)->toPlainText(), QStringLiteral("new"));
        // An empty document already has one block. The first append after clearing must fill it,
        // not add a second below a blank line.
        QCOMPARE(Edit(wnd)->document()->blockCount(), 1);
        QCOMPARE(BlockColour(Edit(wnd), 0), QColor(Qt::black));
    }
    // A long console burst (10 MB in the chunk sizes a port delivers) is
    // taken; the window keeps its latest part, in order, within its bounds.
    void burst()
    {
        UsbBootClientLogWnd wnd(nullptr);
        wnd.show();
        QString strChunk;
        while (strChunk.size() < 4096)
            strChunk += QStringLiteral("write image data success! 0123456789 abcdefghijklmnopqrstuvwxyz\r\n");
        // A line is 65 characters, so 64 of them make a chunk of 4160. The division gives 2520,
        // and the added one covers the remainder, for 2521 chunks.
        const int iChunks = (10 * 1024 * 1024) / strChunk.size() + 1;
        QString strAll;
        for (int i = 0; i < iChunks; ++i) {
            // Every fifth chunk, starting with the first, is red, so trimming also has to cope
            // with changing formats.
            wnd.AppendLog(strChunk, i % 5 != 0);
            if (i % 256 == 0)
                QCoreApplication::processEvents();
        }
        wnd.AppendLog(QStringLiteral("=> "), true);
        const QTextDocument* pDoc = Edit(wnd)->document();
        QVERIFY(pDoc->blockCount() <= UsbBootClientLogWnd::kMaxBlocks);
        QVERIFY(pDoc->characterCount() <= UsbBootClientLogWnd::kMaxChars);
        QCOMPARE(pDoc->lastBlock().text(), QStringLiteral("=> "));
        // Whole lines of the stream, the newest ones, in order.
        const QString strShown = Edit(wnd)->toPlainText();
        QVERIFY(strShown.size() > UsbBootClientLogWnd::kMaxChars / 2);
        QString strLine = strChunk.left(strChunk.indexOf(QStringLiteral("\r\n")));
        const QStringList lines = strShown.split('\n');
        // The last entry is the prompt and is left out. Empty lines are allowed because each chunk
        // ends in \r\n and the next opens a new paragraph. A first line cut in the middle would
        // fail.
        for (int i = 0; i + 1 < lines.size(); ++i)
            QVERIFY2(lines[i] == strLine || lines[i].isEmpty(), qPrintable(lines[i]));
    }

    // Whatever the shape of the text, the window holds a bounded tail that
    // ends with the newest text, in order.
    void boundedTail_data()
    {
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<int>("count");
        // 60000 characters before the counters are added, which is under the 100000 from which
        // boundedTail() demands that most of the bound be filled.
        QTest::newRow("many short chunks") << QStringLiteral("ab") << 30000;
        QTest::newRow("line per chunk") << QStringLiteral("U-Boot> printenv\r\n") << 25000;
        QTest::newRow("many lines per chunk") << QString(QStringLiteral("x\r\n")).repeated(500) << 100;
        // 3145728 characters in a single block, so dropping whole old lines cannot shorten it.
        QTest::newRow("one huge chunk, no line end") << QString(3 << 20, QLatin1Char('z')) << 1;
        QTest::newRow("huge chunks, no line end") << QString(300000, QLatin1Char('q')) << 12;
    }
    void boundedTail()
    {
        QFETCH(QString, chunk);
        QFETCH(int, count);
        UsbBootClientLogWnd wnd(nullptr);
        for (int i = 0; i < count; ++i)
            wnd.AppendLog(chunk + QString::number(i), true);
        const QTextDocument* pDoc = Edit(wnd)->document();
        QVERIFY(pDoc->blockCount() <= UsbBootClientLogWnd::kMaxBlocks);
        QVERIFY(pDoc->characterCount() <= UsbBootClientLogWnd::kMaxChars);
        // The counter makes each chunk distinct, so the ending proves that the newest one came
        // last. For 30000 short chunks it is "ab29999".
        QString strLast = chunk + QString::number(count - 1);
        strLast.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        const QString strShown = Edit(wnd)->toPlainText();
        // A chunk may be longer than the window keeps, so at most half the character bound is
        // compared. right() returns the whole string when it is shorter than that.
        QVERIFY(strShown.endsWith(strLast.right(UsbBootClientLogWnd::kMaxChars / 2)));
        // More than a little is kept: the cut leaves most of the bound.
        QVERIFY(pDoc->blockCount() > UsbBootClientLogWnd::kMaxBlocks / 2
                || pDoc->characterCount() > UsbBootClientLogWnd::kMaxChars / 2 || count * chunk.size() < 100000);
    }

    // The window says that it keeps only the latest text and where the rest is.
    void notesTheLogFile()
    {
        UsbBootClientLogWnd wnd(nullptr);
        auto* pNote = wnd.findChild<QLabel*>(QStringLiteral("objLogFileNote"));
        QVERIFY(pNote);
        QVERIFY(!pNote->text().isEmpty());
        const QString strPath = QStringLiteral("/tmp/x/logs/soc-2025-03-02-1-3.2.log");
        wnd.SetLogPath(strPath);
        QVERIFY(pNote->text().contains(strPath));
        // Plain text keeps a path with markup characters in it from being interpreted.
        QCOMPARE(pNote->textFormat(), Qt::PlainText);
        QVERIFY(pNote->text().startsWith(QStringLiteral("显示新的输出")));
        // In English as well, at once on a language change.
        QTranslator en;
        QVERIFY(en.load(QStringLiteral(":/style/language/tool_en.qm")));
        QCoreApplication::installTranslator(&en);
        // The language change reaches widgets through events, so the check has to run the event
        // loop until the text changes.
        QTRY_VERIFY(pNote->text().startsWith(QStringLiteral("This window shows only the latest output")));
        // The path must survive retranslation, so the window has to build the note again with the
        // path it was given.
        QVERIFY(pNote->text().contains(strPath));
        QCoreApplication::removeTranslator(&en);
        QTRY_VERIFY(pNote->text().startsWith(QStringLiteral("显示新的输出")));
    }
};

// Widgets need the QApplication that this macro creates.
QTEST_MAIN(TestConsoleWnd)
#include "tst_consolewnd.moc"
