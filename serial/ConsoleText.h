#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

// A fixed set of console markers prepared for searching many at once. A
// marker is compared either exactly (UTF-16 code units) or without regard to
// letter case, with the outcome of Qt's own case-insensitive comparison. The
// set is immutable once built and may be shared between threads.
class ConsoleMarkerSet
{
public:
    // Markers are numbered in order: the exact ones first, then the others.
    explicit ConsoleMarkerSet(const QStringList& lstExact, const QStringList& lstIgnoringCase = QStringList());

    // Whether any marker occurs within svText.
    bool FoundIn(QStringView svText) const;

    int Count() const { return static_cast<int>(lstText.size()); }
    int Length(int iMarker) const { return static_cast<int>(lstText[iMarker].size()); }
    // Length of the longest marker.
    int MaxLength() const { return iMaxLength; }

    // Calls onFound(iMarker, iStart) for every occurrence of every marker that
    // lies wholly within p[0..n), in increasing order of iStart, for as long
    // as onFound returns true.
    template <typename F>
    void Scan(const ushort* p, int n, F&& onFound) const;

private:
    // The search moves a window as long as the shortest marker over the text.
    // The window's last two code units (a block) decide, through a table, how
    // far it may move without passing the start of any marker; where it may
    // not move, the markers whose first window-length units end in that block
    // are compared in full.
    static constexpr int kHashBits = 14;
    static unsigned Hash(ushort cPrev, ushort cLast)
    {
        return ((unsigned(cPrev) << 7) ^ cLast) & ((1u << kHashBits) - 1);
    }

    QStringList lstText;
    std::vector<uint8_t> vecIgnoreCase;  // per marker
    int iMaxLength = 0;
    int iMinLength = 0;                           // window length
    std::vector<uint8_t> vecShift;                // per block hash: how far the window may move on
    std::vector<std::vector<int>> vecCandidates;  // per block hash: markers whose window ends in it
};

// Console text gathered chunk by chunk, kept only as far as the markers of its
// set need it: for every marker, how many non-overlapping occurrences the whole
// text holds (leftmost first, the way splitting the text at the marker counts
// them). Of the text itself only the tail that a marker split across chunks
// still needs is kept (one code unit less than the longest marker), so the
// memory does not grow with the text and the cost of a chunk is that of the
// chunk alone.
//
// A chunk is looked at first (Look: which markers the chunk holds by itself)
// and then, if wanted, taken into the text (Take); Append does both.
class ConsoleText
{
public:
    explicit ConsoleText(std::shared_ptr<const ConsoleMarkerSet> spSet);

    void Append(QStringView svChunk)
    {
        Look(svChunk);
        Take();
    }
    // Searches the chunk on its own. The chunk must stay unchanged until Take.
    void Look(QStringView svChunk);
    // Whether the chunk last looked at holds the marker by itself.
    bool ChunkHas(int iMarker) const { return (uiChunkMask >> iMarker) & 1u; }
    // Adds the chunk last looked at to the text (at most once).
    void Take();
    // Lets the chunk last looked at go without adding it.
    void Pass();

    // Forgets the text, as if it were empty; a chunk looked at stays pending.
    void Clear();
    bool IsEmpty() const { return llLength == 0; }
    // Number of code units taken since the last Clear.
    qint64 Length() const { return llLength; }

    int Occurrences(int iMarker) const { return vecCount[static_cast<size_t>(iMarker)]; }
    bool Contains(int iMarker) const { return vecCount[static_cast<size_t>(iMarker)] > 0; }

private:
    void Count(int iMarker, qint64 llStart);

    std::shared_ptr<const ConsoleMarkerSet> spSet;
    qint64 llLength = 0;
    std::vector<ushort> vecTail;     // the text's last code units, at most the longest marker less one
    std::vector<ushort> vecSeam;     // scratch: the tail and the start of the next chunk
    std::vector<int> vecCount;       // non-overlapping occurrences per marker
    std::vector<qint64> vecLastEnd;  // end (exclusive) of the last counted occurrence
    // The chunk looked at: where it is, what it holds, and whether it is pending.
    QStringView svPending;
    bool bPending = false;
    uint32_t uiChunkMask = 0;
    std::vector<std::pair<int, int>> vecFound;  // (marker, start) within the chunk
};

template <typename F>
void ConsoleMarkerSet::Scan(const ushort* p, int n, F&& onFound) const
{
    const int m = iMinLength;
    if (m <= 0 || n < m)
        return;
    const uint8_t* shift = vecShift.data();
    for (int iEnd = m - 1; iEnd < n;) {
        const unsigned h = Hash(m >= 2 ? p[iEnd - 1] : 0, p[iEnd]);
        const int s = shift[h];
        if (s > 0) {
            iEnd += s;
            continue;
        }
        const int iStart = iEnd - m + 1;
        for (const int k : vecCandidates[h]) {
            const QString& strMarker = lstText[k];
            const int len = static_cast<int>(strMarker.size());
            if (iStart + len > n)
                continue;
            const bool bEqual =
                vecIgnoreCase[static_cast<size_t>(k)]
                    ? QStringView(reinterpret_cast<const QChar*>(p + iStart), len)
                              .compare(strMarker, Qt::CaseInsensitive) == 0
                    : std::equal(p + iStart, p + iStart + len, reinterpret_cast<const ushort*>(strMarker.utf16()));
            if (bEqual && !onFound(k, iStart))
                return;
        }
        ++iEnd;
    }
}
