#include "serial/ConsoleText.h"

#include <algorithm>
#include <deque>
#include <map>

ConsoleMarkerSet::ConsoleMarkerSet(const QStringList& lstMarkers)
{
    Q_ASSERT(lstMarkers.size() <= 32);

    // Code units that occur in some marker get a class of their own; every
    // other code unit shares class 0.
    vecAsciiClass.assign(128, 0);
    std::map<ushort, int> mapOther;
    for (const QString& strMarker : lstMarkers) {
        for (const QChar ch : strMarker) {
            const ushort c = ch.unicode();
            if (c < 128) {
                if (vecAsciiClass[c] == 0)
                    vecAsciiClass[c] = static_cast<uint8_t>(iClasses++);
            } else if (mapOther.find(c) == mapOther.end()) {
                mapOther[c] = iClasses++;
            }
        }
    }
    Q_ASSERT(iClasses < 256 || mapOther.empty());
    vecOtherClass.assign(mapOther.begin(), mapOther.end());

    // The trie, with -1 for a missing edge.
    std::vector<int32_t> vecTrie(static_cast<size_t>(iClasses), -1);
    vecEnds.assign(1, 0);
    for (int i = 0; i < lstMarkers.size(); ++i) {
        const QString& strMarker = lstMarkers[i];
        vecLength.push_back(strMarker.size());
        iMaxLength = std::max(iMaxLength, static_cast<int>(strMarker.size()));
        if (strMarker.isEmpty())
            continue;  // an empty marker never counts
        int s = 0;
        for (const QChar ch : strMarker) {
            const size_t at = static_cast<size_t>(s) * iClasses + ClassOf(ch.unicode());
            if (vecTrie[at] < 0) {
                vecTrie[at] = static_cast<int32_t>(vecEnds.size());
                vecEnds.push_back(0);
                vecTrie.resize(vecTrie.size() + static_cast<size_t>(iClasses), -1);
            }
            s = vecTrie[at];
        }
        vecEnds[static_cast<size_t>(s)] |= (1u << i);
    }

    // Breadth-first over the trie: complete the transitions through the
    // failure links, and let each state report the markers of its failure state.
    const size_t states = vecEnds.size();
    vecNext.assign(states * iClasses, 0);
    std::vector<int32_t> vecFail(states, 0);
    std::deque<int> queStates;
    for (int c = 0; c < iClasses; ++c) {
        const int32_t t = vecTrie[static_cast<size_t>(c)];
        if (t > 0) {
            vecNext[static_cast<size_t>(c)] = t;
            vecFail[static_cast<size_t>(t)] = 0;
            queStates.push_back(t);
        }
    }
    while (!queStates.empty()) {
        const int s = queStates.front();
        queStates.pop_front();
        vecEnds[static_cast<size_t>(s)] |= vecEnds[static_cast<size_t>(vecFail[static_cast<size_t>(s)])];
        for (int c = 0; c < iClasses; ++c) {
            const size_t at = static_cast<size_t>(s) * iClasses + c;
            const int32_t t = vecTrie[at];
            const int32_t viaFail = vecNext[static_cast<size_t>(vecFail[static_cast<size_t>(s)]) * iClasses + c];
            if (t > 0) {
                vecNext[at] = t;
                vecFail[static_cast<size_t>(t)] = viaFail;
                queStates.push_back(t);
            } else {
                vecNext[at] = viaFail;
            }
        }
    }

    vecStartClass.assign(static_cast<size_t>(iClasses), 0);
    for (int c = 0; c < iClasses; ++c)
        vecStartClass[static_cast<size_t>(c)] = vecNext[static_cast<size_t>(c)] != 0 ? 1 : 0;
}

int ConsoleMarkerSet::ClassOf(ushort c) const
{
    if (c < 128)
        return vecAsciiClass[c];
    const auto it = std::lower_bound(vecOtherClass.begin(), vecOtherClass.end(), std::make_pair(c, 0));
    return (it != vecOtherClass.end() && it->first == c) ? it->second : 0;
}

ConsoleText::ConsoleText(std::shared_ptr<const ConsoleMarkerSet> spMarkers)
    : spSet(std::move(spMarkers)),
      vecCount(static_cast<size_t>(spSet->Count()), 0),
      vecLastEnd(static_cast<size_t>(spSet->Count()), 0)
{
}

void ConsoleText::Append(const QString& strChunk)
{
    const ConsoleMarkerSet& set = *spSet;
    const ushort* p = strChunk.utf16();
    const int n = strChunk.size();
    const int classes = set.iClasses;
    const int32_t* next = set.vecNext.data();
    const uint32_t* ends = set.vecEnds.data();
    const uint8_t* ascii = set.vecAsciiClass.data();
    const uint8_t* starts = set.vecStartClass.data();
    const bool bOnlyAscii = set.vecOtherClass.empty();

    int s = iState;
    for (int i = 0; i < n; ++i) {
        const ushort c = p[i];
        const int cls = c < 128 ? ascii[c] : (bOnlyAscii ? 0 : set.ClassOf(c));
        if (s == 0 && !starts[cls])
            continue;  // nothing begins here
        s = next[s * classes + cls];
        uint32_t mask = ends[s];
        for (int m = 0; mask != 0; ++m, mask >>= 1) {
            if ((mask & 1u) == 0)
                continue;
            // Count an occurrence only if it starts after the previous
            // counted one has ended (non-overlapping, leftmost first).
            const qint64 llEnd = llLength + i + 1;
            if (llEnd - set.vecLength[static_cast<size_t>(m)] >= vecLastEnd[static_cast<size_t>(m)]) {
                ++vecCount[static_cast<size_t>(m)];
                vecLastEnd[static_cast<size_t>(m)] = llEnd;
            }
        }
    }
    iState = s;
    llLength += n;
}

void ConsoleText::Clear()
{
    iState = 0;
    llLength = 0;
    std::fill(vecCount.begin(), vecCount.end(), 0);
    std::fill(vecLastEnd.begin(), vecLastEnd.end(), 0);
}
