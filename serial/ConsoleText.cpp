#include "serial/ConsoleText.h"

#include <map>

namespace {

ushort Fold(ushort c)
{
    return static_cast<ushort>(QChar::toCaseFolded(static_cast<uint>(c)));
}

}  // namespace

ConsoleMarkerSet::ConsoleMarkerSet(const QStringList& lstExact, const QStringList& lstIgnoringCase)
    : lstText(lstExact + lstIgnoringCase)
{
    Q_ASSERT(lstText.size() <= 32);
    vecIgnoreCase.assign(static_cast<size_t>(lstText.size()), 0);
    std::fill(vecIgnoreCase.begin() + lstExact.size(), vecIgnoreCase.end(), 1);
    for (const QString& strMarker : lstText) {
        if (strMarker.isEmpty())
            continue;  // an empty marker never counts; it keeps its number only
        iMaxLength = std::max(iMaxLength, static_cast<int>(strMarker.size()));
        iMinLength = iMinLength == 0 ? static_cast<int>(strMarker.size())
                                     : std::min(iMinLength, static_cast<int>(strMarker.size()));
    }
    const size_t tableSize = size_t(1) << kHashBits;
    vecCandidates.assign(tableSize, {});
    vecShift.assign(tableSize, static_cast<uint8_t>(std::min(std::max(iMinLength - 1, 1), 255)));
    if (iMinLength == 0)
        return;

    // A code unit of a marker compared without regard to case stands for all
    // the units that fold to the same one; the table takes all their blocks,
    // so that the search itself looks at the text as it is.
    std::map<ushort, std::vector<ushort>> mapFolded;
    for (int k = 0; k < lstText.size(); ++k) {
        if (vecIgnoreCase[static_cast<size_t>(k)]) {
            for (const QChar ch : lstText[k])
                mapFolded.emplace(Fold(ch.unicode()), std::vector<ushort>{});
        }
    }
    if (!mapFolded.empty()) {
        for (uint u = 0; u <= 0xFFFF; ++u) {
            if (u >= 0xD800 && u <= 0xDFFF)
                continue;
            const auto it = mapFolded.find(Fold(static_cast<ushort>(u)));
            if (it != mapFolded.end())
                it->second.push_back(static_cast<ushort>(u));
        }
    }
    auto variantsOf = [&](int k, int i) {
        const ushort c = lstText[k][i].unicode();
        return vecIgnoreCase[static_cast<size_t>(k)] ? mapFolded.at(Fold(c)) : std::vector<ushort>{c};
    };

    const int m = iMinLength;
    for (int k = 0; k < lstText.size(); ++k) {
        if (lstText[k].isEmpty())
            continue;
        for (int q = 0; q < m; ++q) {
            // The block ending at unit q of the marker's first m units. (A
            // block that begins before the marker, q == 0, may move the
            // window by m - 1: the default.)
            const int s = m - 1 - q;
            if (m >= 2 && q == 0)
                continue;
            const std::vector<ushort> vecLast = variantsOf(k, q);
            const std::vector<ushort> vecPrev = m >= 2 ? variantsOf(k, q - 1) : std::vector<ushort>{};
            auto enter = [&](unsigned h) {
                if (s < vecShift[h])
                    vecShift[h] = static_cast<uint8_t>(s);
                std::vector<int>& vecK = vecCandidates[h];
                if (s == 0 && std::find(vecK.begin(), vecK.end(), k) == vecK.end())
                    vecK.push_back(k);
            };
            if (m == 1) {
                for (const ushort c0 : vecLast)
                    enter(Hash(0, c0));
            } else {
                for (const ushort c1 : vecPrev)
                    for (const ushort c0 : vecLast)
                        enter(Hash(c1, c0));
            }
        }
    }
}

bool ConsoleMarkerSet::FoundIn(QStringView svText) const
{
    bool bFound = false;
    Scan(reinterpret_cast<const ushort*>(svText.data()), static_cast<int>(svText.size()), [&](int, int) {
        bFound = true;
        return false;  // the first occurrence is enough
    });
    return bFound;
}

ConsoleText::ConsoleText(std::shared_ptr<const ConsoleMarkerSet> spMarkers)
    : spSet(std::move(spMarkers))
    , vecCount(static_cast<size_t>(spSet->Count()), 0)
    , vecLastEnd(static_cast<size_t>(spSet->Count()), 0)
{
    const size_t keep = static_cast<size_t>(std::max(0, spSet->MaxLength() - 1));
    vecTail.reserve(keep);
    vecSeam.reserve(2 * keep);
}

void ConsoleText::Count(int iMarker, qint64 llStart)
{
    // Count an occurrence only if it starts where the previous counted one
    // has ended or later (non-overlapping, leftmost first).
    const size_t k = static_cast<size_t>(iMarker);
    if (llStart >= vecLastEnd[k]) {
        ++vecCount[k];
        vecLastEnd[k] = llStart + spSet->Length(iMarker);
    }
}

void ConsoleText::Look(QStringView svChunk)
{
    svPending = svChunk;
    bPending = true;
    uiChunkMask = 0;
    vecFound.clear();
    spSet->Scan(reinterpret_cast<const ushort*>(svChunk.data()), static_cast<int>(svChunk.size()),
                [&](int k, int iStart) {
                    uiChunkMask |= 1u << k;
                    vecFound.emplace_back(k, iStart);
                    return true;
                });
}

void ConsoleText::Take()
{
    if (!bPending)
        return;
    const ConsoleMarkerSet& set = *spSet;
    const ushort* p = reinterpret_cast<const ushort*>(svPending.data());
    const int n = static_cast<int>(svPending.size());
    Pass();
    const int keep = std::max(0, set.MaxLength() - 1);
    const int t = static_cast<int>(vecTail.size());

    // Occurrences that start in the tail and end in this chunk come first.
    if (t > 0 && n > 0) {
        vecSeam.assign(vecTail.begin(), vecTail.end());
        vecSeam.insert(vecSeam.end(), p, p + std::min(n, keep));
        const qint64 llSeamStart = llLength - t;
        set.Scan(vecSeam.data(), static_cast<int>(vecSeam.size()), [&](int k, int iStart) {
            if (iStart < t && iStart + set.Length(k) > t)
                Count(k, llSeamStart + iStart);
            return true;
        });
    }
    // Then those wholly within the chunk.
    for (const auto& found : vecFound)
        Count(found.first, llLength + found.second);

    // Keep the tail a marker split here would still need.
    if (n >= keep) {
        vecTail.assign(p + n - keep, p + n);
    } else {
        vecTail.insert(vecTail.end(), p, p + n);
        if (static_cast<int>(vecTail.size()) > keep)
            vecTail.erase(vecTail.begin(), vecTail.end() - keep);
    }
    llLength += n;
}

void ConsoleText::Pass()
{
    bPending = false;
    svPending = QStringView();
}

void ConsoleText::Clear()
{
    llLength = 0;
    vecTail.clear();
    std::fill(vecCount.begin(), vecCount.end(), 0);
    std::fill(vecLastEnd.begin(), vecLastEnd.end(), 0);
}
