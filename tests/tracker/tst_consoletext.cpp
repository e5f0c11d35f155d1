// The bounded console text against the plain rule it stands for: occurrences
// of a marker in the whole gathered text, counted by splitting the text at it.
#include "serial/ConsoleText.h"

#include <QRandomGenerator>
#include <QtTest>

// Checks the console text class by feeding it the same text in pieces and comparing every answer
// with a plain QString search. Two kinds of search are covered: case-sensitive markers counted
// over all the gathered text, and a banner looked for without regard to case. The fixed rows aim
// at awkward texts, while the random case runs the look, then take or pass, cycle over thousands
// of chunks. A marker set is built first and shared by pointer with the text that uses it.
class TestConsoleText : public QObject
{
    Q_OBJECT

    static int SplitCount(const QString& strText, const QString& strMarker)
    {
        // Splitting at n matches leaves n + 1 parts, empty ones kept, hence the minus one. Matches
        // run left to right and do not overlap: "aaaaa" split at "aa" gives "", "" and "a", so the
        // count is 2.
        return strText.split(strMarker, Qt::KeepEmptyParts, Qt::CaseSensitive).size() - 1;
    }

private slots:
    void matchesSplitCount_data()
    {
        QTest::addColumn<QStringList>("lstMarkers");
        QTest::addColumn<QString>("strText");
        const QStringList lstBurn{"usage manual", "tftp2emmc", "CRC verify failed", "CMD_PART: list2emmc success",
                                  "write image data success!"};
        // Holds a marker cut one letter short ("CRC verify faile") and one in capitals ("USAGE
        // MANUAL"); neither may count.
        QTest::newRow("console")
            << lstBurn
            << QString("reading part0\rwrite image data success!\rwrite image data success!write image data "
                       "success!\rCRC verify faile\rCMD_PART: list2emmc success\rUSAGE MANUAL usage manual\r");
        // "aba" begins at 4, 6, 8 and 12 here, but the match at 4 uses up the letter at 6, so the
        // right count is 3.
        QTest::newRow("self-overlapping") << QStringList{"aa", "aba", "a"} << QString("aaaaabababaaabaa");
        // Each marker is counted on its own, so one "abcd" also adds to "bc" and to "c".
        QTest::newRow("one marker inside another") << QStringList{"abcd", "bc", "c"} << QString("abcdabcbcdc");
        QTest::newRow("prompt") << QStringList{"=>", "Err:  "} << QString("==>>=> Err: Err:  Err:   =>");
        // The emoji takes two UTF-16 units, so one-unit chunks cut it in half; lengths are
        // compared in those units too.
        QTest::newRow("wide characters") << QStringList{"写入成功", "成功!"}
                                         << QString("写入成功!写入成功写入成功!成功成功!\u00e9\U0001F600");
    }
    void matchesSplitCount()
    {
        QFETCH(QStringList, lstMarkers);
        QFETCH(QString, strText);
        auto spSet = std::make_shared<const ConsoleMarkerSet>(lstMarkers);
        // A fixed seed gives the same cuts on every run, so a failure can be repeated.
        QRandomGenerator rng(7);
        for (int iRound = 0; iRound < 200; ++iRound) {
            ConsoleText text(spSet);
            QString strSoFar;
            int at = 0;
            while (at < strText.size()) {
                // Round 0 feeds single characters and so checks every prefix. Later rounds draw 0
                // to 5, and a draw of 0 appends an empty chunk, which must change nothing.
                const int n = iRound == 0 ? 1 : rng.bounded(0, 6);
                const QString strChunk = strText.mid(at, n);
                at += n;
                text.Append(strChunk);
                strSoFar += strChunk;
                // Comparing after each chunk catches a marker counted late, or twice, at the very
                // cut where it happens.
                for (int m = 0; m < lstMarkers.size(); ++m) {
                    QCOMPARE(text.Occurrences(m), SplitCount(strSoFar, lstMarkers[m]));
                    QCOMPARE(text.Contains(m), strSoFar.contains(lstMarkers[m]));
                }
            }
            QCOMPARE(text.Length(), qint64(strText.size()));
        }
    }

    // The banner test agrees with Qt's own case-insensitive search.
    void bannerIgnoringCase_data()
    {
        QTest::addColumn<QString>("strText");
        QTest::newRow("plain") << QString("U-Boot 2020 (USB U-Boot)\r");
        QTest::newRow("lower case") << QString("xx usb u-boot yy");
        QTest::newRow("mixed") << QString("uSb U-bOOT");
        QTest::newRow("at the very start") << QString("USB U-Boot");
        QTest::newRow("cut at the end") << QString("USB U-Boo");
        QTest::newRow("hyphen too early") << QString("-Boot USB U");
        QTest::newRow("no hyphen") << QString("USB U Boot");
        QTest::newRow("many hyphens") << QString("----USB U--Boot---USB U-Boo");
        // U+017F folds to "s", so a search that folds only ASCII letters would miss this banner.
        QTest::newRow("long s folds to s") << QString("U\u017fB U-Boot");
        QTest::newRow("dotted I does not fold to i") << QString("USB U-Boot").replace('o', QChar(0x0130));
        QTest::newRow("kelvin sign") << QString("usb u-boot \u212a");
        QTest::newRow("wide characters around") << QString("\u4e2dUSB U-BOOT\U0001F600");
        QTest::newRow("empty") << QString();
    }
    void bannerIgnoringCase()
    {
        QFETCH(QString, strText);
        const QString strBanner = QStringLiteral("USB U-Boot");
        // No counted markers here, just the banner in the second list, the one matched without
        // regard to case.
        const ConsoleMarkerSet banner(QStringList{}, QStringList{strBanner});
        QCOMPARE(banner.FoundIn(strText), strText.contains(strBanner, Qt::CaseInsensitive));
        // Every cut of the text as well.
        for (int i = 0; i <= strText.size(); ++i)
            QCOMPARE(banner.FoundIn(QStringView(strText).left(i)),
                     strText.left(i).contains(strBanner, Qt::CaseInsensitive));
    }

    // A cleared text forgets even a marker half received before.
    void clearForgetsTail()
    {
        auto spSet = std::make_shared<const ConsoleMarkerSet>(QStringList{"write image data success!"});
        ConsoleText text(spSet);
        // One whole marker, then the first half of another, which is left pending.
        text.Append(QStringLiteral("write image data success!write image"));
        QCOMPARE(text.Occurrences(0), 1);
        text.Clear();
        QVERIFY(text.IsEmpty());
        QCOMPARE(text.Occurrences(0), 0);
        // This would complete the half received before Clear, so a count of 1 here would mean the
        // tail survived.
        text.Append(QStringLiteral(" data success!"));
        QCOMPARE(text.Occurrences(0), 0);
        text.Append(QStringLiteral("write image data success!"));
        QCOMPARE(text.Occurrences(0), 1);
    }

    // Random console text of many chunks, with markers sprinkled and split;
    // the banner, without regard to case, is looked for in each chunk alone.
    void randomConsole()
    {
        const QStringList lstMarkers{"usage manual", "CMD_PART: list2emmc success", "write image data success!",
                                     "=>", "Err:  "};
        const QString strBanner = QStringLiteral("USB U-Boot");
        auto spSet = std::make_shared<const ConsoleMarkerSet>(lstMarkers, QStringList{strBanner});
        QRandomGenerator rng(11);
        const QString strAlphabet = QStringLiteral("ewrit adsuc!=>E:USB-o\r\n\u00e4\u4e2d\u017f");
        // "USB U-Bo" is a banner cut short, which must not be reported unless the characters after
        // it happen to complete it.
        const QStringList lstSprinkle = lstMarkers + QStringList{strBanner, "usb u-BOOT", "USB U-Bo"};
        QString strAll;
        ConsoleText text(spSet);
        for (int i = 0; i < 3000; ++i) {
            QString strChunk;
            const int n = rng.bounded(0, 40);
            for (int j = 0; j < n; ++j) {
                if (rng.bounded(30) == 0)
                    strChunk += lstSprinkle[rng.bounded(lstSprinkle.size())];
                else
                    strChunk += strAlphabet[rng.bounded(strAlphabet.size())];
            }
            // Look only examines the chunk; the Take or Pass that follows decides whether it joins
            // the gathered text.
            text.Look(strChunk);
            for (int m = 0; m < lstMarkers.size(); ++m)
                QCOMPARE(text.ChunkHas(m), strChunk.contains(lstMarkers[m]));
            // The banner's index comes right after those of the counted markers, here 5.
            QCOMPARE(text.ChunkHas(lstMarkers.size()), strChunk.contains(strBanner, Qt::CaseInsensitive));
            // Passes over chunks 3, 10, 17 and so on. Chunks 2 and 4 then become neighbours in the
            // gathered text, and a marker split between them must count.
            if (i % 7 == 3) {
                text.Pass();  // not taken: the gathered text does not change
                continue;
            }
            text.Take();
            strAll += strChunk;
        }
        for (int m = 0; m < lstMarkers.size(); ++m)
            QCOMPARE(text.Occurrences(m), SplitCount(strAll, lstMarkers[m]));
        QCOMPARE(text.Length(), qint64(strAll.size()));
    }
};

QTEST_MAIN(TestConsoleText)
#include "tst_consoletext.moc"
