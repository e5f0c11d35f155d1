#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

// A fixed set of console markers compiled into one matching automaton
// (Aho-Corasick over UTF-16 code units, exact comparison). It is immutable
// once built and may be shared between threads.
class ConsoleMarkerSet
{
public:
    explicit ConsoleMarkerSet(const QStringList& lstMarkers);

    int Count() const { return static_cast<int>(vecLength.size()); }
    int Length(int iMarker) const { return vecLength[static_cast<size_t>(iMarker)]; }
    // Length of the longest marker.
    int MaxLength() const { return iMaxLength; }

private:
    friend class ConsoleText;

    int ClassOf(ushort c) const;

    std::vector<int> vecLength;                // marker lengths
    int iMaxLength = 0;
    int iClasses = 1;                          // class 0: a code unit found in no marker
    std::vector<uint8_t> vecAsciiClass;        // class of each code unit below 128
    std::vector<std::pair<ushort, int>> vecOtherClass;  // sorted classes of other code units
    std::vector<int32_t> vecNext;              // transition table, state * iClasses + class
    std::vector<uint32_t> vecEnds;             // per state: bit i set when marker i ends here
    std::vector<uint8_t> vecStartClass;        // per class: 1 when it leaves the root state
};

// Console text gathered chunk by chunk, kept only as far as the markers of its
// set need it: for every marker, how many non-overlapping occurrences the whole
// text holds (leftmost first, the way splitting the text at the marker counts
// them). The cost of Append is linear in the chunk, and the memory does not grow
// with the text: the automaton state stands for the tail that a marker split
// across chunks still needs.
class ConsoleText
{
public:
    explicit ConsoleText(std::shared_ptr<const ConsoleMarkerSet> spSet);

    void Append(const QString& strChunk);
    // Forgets the text, as if it were empty.
    void Clear();
    bool IsEmpty() const { return llLength == 0; }
    // Number of code units appended since the last Clear.
    qint64 Length() const { return llLength; }

    int Occurrences(int iMarker) const { return vecCount[static_cast<size_t>(iMarker)]; }
    bool Contains(int iMarker) const { return vecCount[static_cast<size_t>(iMarker)] > 0; }

private:
    std::shared_ptr<const ConsoleMarkerSet> spSet;
    int iState = 0;
    qint64 llLength = 0;
    std::vector<int> vecCount;       // non-overlapping occurrences per marker
    std::vector<qint64> vecLastEnd;  // end (exclusive) of the last counted occurrence
};
