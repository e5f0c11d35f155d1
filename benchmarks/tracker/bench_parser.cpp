// Feeds a long burn console (50 MiB of text by default) to the tracker's
// console matching in 512-character chunks, the way the parser takes them, and
// times it side by side with one linear pass over the same text. The plain
// baseline is one memmem search pass (glibc's two-way search) over the same
// bytes for the per-image marker; one such pass per marker the parser knows
// is printed as well. The parser's
// cost per chunk must not depend on how long the console has grown, and its
// memory must stay bounded; its counts must equal the plain whole-text rules.
//
//   bench_tracker_parser [MiB] [chunk]
#include "serial/ConsoleText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const QStringList kBurnMarkers{"usage manual", "tftp2emmc", "CRC verify failed", "CMD_PART: list2emmc success",
                               "write image data success!"};
enum { USAGE, TFTP, CRC, DONE, WRITTEN, BANNER };

// Console text of a long burn: progress lines, near misses of every marker,
// per-image markers now and then, the completion marker at the end.
QString MakeConsole(qint64 llChars)
{
    QRandomGenerator rng(2026);
    const QStringList lstLines{
        "reading part%1.subimg\r", "  %1 bytes read in 12 ms (3.1 MiB/s)\r", "#################################\r",
        "MMC write: dev # 0, block # %1, count 65536 ... 65536 blocks written: OK\r", "usage manua%1\r",
        "tftp2emm%1\r", "CRC verify faile%1\r", "CMD_PART: list2emmc succes%1\r", "write image data success%1\r",
        "\xe5\x86\x99\xe5\x85\xa5 %1\r", "mmc0(part 0) is current device, blk-size 512, U-Bo %1\r"};
    QString strText;
    strText.reserve(static_cast<int>(llChars + 256));
    while (strText.size() < llChars) {
        if (rng.bounded(400) == 0)
            strText += QStringLiteral("write image data success!\r");
        else
        {
            const QString strLine = QString::fromUtf8(lstLines[rng.bounded(lstLines.size())].toUtf8());
            strText += strLine.contains(QLatin1String("%1")) ? strLine.arg(rng.bounded(100000)) : strLine;
        }
    }
    strText.truncate(static_cast<int>(llChars) - 28);
    strText += QStringLiteral("\rCMD_PART: list2emmc success");
    return strText;
}

struct ParseResult
{
    int iBanners = 0;
    int iMarkerEvents = 0;  // chunks on which the per-image count grew
    int iWritten = 0;
    bool bError = false;
    bool bDone = false;
};

// The parser's per-chunk work of a burn in progress: the banner test on the
// chunk, the gathered text, then the error, completion and per-image rules.
const QString strBanner = QStringLiteral("USB U-Boot");
const ConsoleMarkerSet bannerSet(QStringList{}, QStringList{strBanner});

ParseResult ParseBounded(const QString& strText, int iChunk, ConsoleText& burnText)
{
    ParseResult r;
    int iMarkerCount = 0;
    const QStringView sv(strText);
    for (int at = 0; at < sv.size() && !r.bDone && !r.bError; at += iChunk) {
        const QStringView chunk = sv.mid(at, iChunk);
        burnText.Look(chunk);
        if (burnText.ChunkHas(BANNER))
            ++r.iBanners;
        burnText.Take();
        if (burnText.Contains(USAGE) || burnText.Contains(TFTP) || burnText.Contains(CRC)) {
            r.bError = true;
        } else if (burnText.Contains(DONE)) {
            r.bDone = true;
        } else {
            const int n = burnText.Occurrences(WRITTEN);
            if (n > iMarkerCount) {
                ++r.iMarkerEvents;
                iMarkerCount = n;
            }
        }
    }
    r.iWritten = iMarkerCount;
    return r;
}

// The same rules applied literally to the whole gathered text on every chunk.
ParseResult ParseLiteral(const QString& strText, int iChunk)
{
    ParseResult r;
    int iMarkerCount = 0;
    QString strBurn;
    for (int at = 0; at < strText.size() && !r.bDone && !r.bError; at += iChunk) {
        const QString chunk = strText.mid(at, iChunk);
        if (chunk.contains(strBanner, Qt::CaseInsensitive))
            ++r.iBanners;
        strBurn += chunk;
        if (strBurn.contains(kBurnMarkers[USAGE]) || strBurn.contains(kBurnMarkers[TFTP]) ||
            strBurn.contains(kBurnMarkers[CRC])) {
            r.bError = true;
        } else if (strBurn.contains(kBurnMarkers[DONE])) {
            r.bDone = true;
        } else {
            const int n = strBurn.split(kBurnMarkers[WRITTEN]).size() - 1;
            if (n > iMarkerCount) {
                ++r.iMarkerEvents;
                iMarkerCount = n;
            }
        }
    }
    r.iWritten = iMarkerCount;
    return r;
}

// Occurrences of a marker in the text's UTF-16 code units by one memmem pass
// over the raw bytes (a match must start on a code unit).
int MemmemCount(const QString& strText, const QString& strMarker)
{
    const char* p = reinterpret_cast<const char*>(strText.utf16());
    const char* const end = p + strText.size() * 2;
    const char* needle = reinterpret_cast<const char*>(strMarker.utf16());
    const size_t n = size_t(strMarker.size()) * 2;
    int count = 0;
    while (p < end) {
        const void* hit = memmem(p, size_t(end - p), needle, n);
        if (!hit)
            break;
        const char* h = static_cast<const char*>(hit);
        if ((h - reinterpret_cast<const char*>(strText.utf16())) % 2 == 0) {
            ++count;
            p = h + n;
        } else {
            p = h + 1;
        }
    }
    return count;
}

double Ms(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

long MaxRssKiB()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    }
    std::fclose(f);
    return kib;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 llMiB = argc > 1 ? QString(argv[1]).toLongLong() : 50;
    const int iChunk = argc > 2 ? QString(argv[2]).toInt() : 512;
    const qint64 llChars = llMiB * 1024 * 1024;

    const QString strText = MakeConsole(llChars);
    const long lRssText = MaxRssKiB();
    std::printf("console: %lld characters in %d-character chunks (%lld chunks)\n", static_cast<long long>(strText.size()),
                iChunk, static_cast<long long>((strText.size() + iChunk - 1) / iChunk));

    // One linear pass: the per-image markers counted over the whole text at once.
    QElapsedTimer t;
    t.start();
    const int iLinearCount = strText.count(kBurnMarkers[WRITTEN]);
    const double fLinearMs = Ms(t);

    // The plain baseline: one memmem pass over the same bytes, then one per marker.
    t.start();
    const int iMemmemCount = MemmemCount(strText, kBurnMarkers[WRITTEN]);
    const double fMemmemMs = Ms(t);
    t.start();
    int iAllMarkers = MemmemCount(strText, strBanner);
    for (const QString& m : kBurnMarkers)
        iAllMarkers += MemmemCount(strText, m);
    const double fMemmemAllMs = Ms(t);

    // A plain character loop over the same text, for scale.
    t.start();
    qint64 llLines = 0;
    for (const QChar ch : strText)
        llLines += ch == QLatin1Char('\r');
    const double fLoopMs = Ms(t);

    // The bounded parser over all chunks.
    auto spSet = std::make_shared<const ConsoleMarkerSet>(kBurnMarkers, QStringList{strBanner});
    ConsoleText burnText(spSet);
    t.start();
    const ParseResult bounded = ParseBounded(strText, iChunk, burnText);
    const double fParseMs = Ms(t);
    const long lRssAfter = MaxRssKiB();

    // The two parts of the parser's work, for the record.
    t.start();
    int iBannerChunks = 0;
    for (int at = 0; at < strText.size(); at += iChunk)
        iBannerChunks += bannerSet.FoundIn(QStringView(strText).mid(at, iChunk));
    const double fBannerMs = Ms(t);
    ConsoleText onlyText(std::make_shared<const ConsoleMarkerSet>(kBurnMarkers));
    t.start();
    for (int at = 0; at < strText.size(); at += iChunk)
        onlyText.Append(QStringView(strText).mid(at, iChunk));
    const double fMatchMs = Ms(t);
    std::printf("  for scale: the banner alone %.1f ms (%d), the burn markers alone %.1f ms\n", fBannerMs, iBannerChunks, fMatchMs);

    // Whole-text rules, for the results.
    bool bSame = bounded.iWritten == iLinearCount && iMemmemCount == iLinearCount && bounded.bDone && !bounded.bError;
    for (int m = 0; m < kBurnMarkers.size(); ++m)
        bSame = bSame && burnText.Occurrences(m) == strText.count(kBurnMarkers[m]);
    bSame = bSame && bounded.iBanners == 0;

    std::printf("baseline: one memmem pass (per-image marker, %d found): %9.1f ms\n", iMemmemCount, fMemmemMs);
    std::printf("baseline: one memmem pass per marker (%d markers, %d found): %9.1f ms\n",
                int(kBurnMarkers.size()) + 1, iAllMarkers, fMemmemAllMs);
    std::printf("linear pass (QString::count of the per-image marker): %9.1f ms\n", fLinearMs);
    std::printf("linear pass (character loop, %lld lines):    %9.1f ms\n", static_cast<long long>(llLines), fLoopMs);
    std::printf("bounded parser, all chunks:                  %9.1f ms  = %.2f x one memmem pass, %.2f x one "
                "memmem pass per marker, %.2f x the QString::count pass, %.2f x the character loop\n",
                fParseMs, fParseMs / fMemmemMs, fParseMs / fMemmemAllMs, fParseMs / fLinearMs, fParseMs / fLoopMs);
    std::printf("per-image markers: parser %d, whole text %d; completion %s; results %s\n", bounded.iWritten,
                iLinearCount, bounded.bDone ? "seen" : "missed", bSame ? "identical" : "DIFFERENT");
    std::printf("gathered text kept: a tail of at most %d code units (longest marker %d) and %d counters, "
                "whatever the console length; peak RSS %ld KiB with the console text, %ld KiB after parsing\n",
                spSet->MaxLength() - 1, spSet->MaxLength(), spSet->Count(), lRssText, lRssAfter);

    // The literal rules on the whole gathered text grow with the console:
    // time them on short prefixes, and compare their results with the parser's.
    for (const qint64 llPrefix : {qint64(1) << 19, qint64(1) << 20, qint64(1) << 21}) {
        const QString strPrefix = strText.left(static_cast<int>(llPrefix)) + QStringLiteral("\rCMD_PART: list2emmc success");
        t.start();
        const ParseResult literal = ParseLiteral(strPrefix, iChunk);
        const double fLiteralMs = Ms(t);
        ConsoleText prefixText(spSet);
        t.start();
        const ParseResult fast = ParseBounded(strPrefix, iChunk, prefixText);
        const double fFastMs = Ms(t);
        const bool bEqual = literal.iWritten == fast.iWritten && literal.iMarkerEvents == fast.iMarkerEvents &&
                            literal.bDone == fast.bDone && literal.bError == fast.bError;
        std::printf("prefix %5lld KiB: literal whole-text rules %9.1f ms, bounded parser %6.2f ms, results %s\n",
                    static_cast<long long>(llPrefix / 1024), fLiteralMs, fFastMs, bEqual ? "identical" : "DIFFERENT");
        bSame = bSame && bEqual;
    }
    return bSame ? 0 : 1;
}
