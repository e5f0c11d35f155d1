#include "serial/BurnRules.h"

#include "UsbBoot/ServeLedger.h"

#include <algorithm>
#include <memory>
#include <set>

namespace {

// Markers looked for in the text gathered while the start timer runs.
enum
{
    BOOT_PROMPT,
    BOOT_ERR
};
// Markers looked for in the text gathered since "USB U-Boot", and the banner
// itself, looked for in each single chunk without regard to letter case.
enum
{
    BURN_USAGE,
    BURN_TFTP,
    BURN_CRC,
    BURN_UNKNOWN,
    BURN_DONE,
    BURN_WRITTEN,
    BURN_BANNER
};
// Markers looked for after the completion marker.
enum
{
    DONE_PROMPT,
    DONE_RESETTING
};

const char* const kDoneMarker = "CMD_PART: list2emmc success";
const char* const kBoardPrompt = "Vortal>";
// The folder the burn command names; the board fetches every image of the
// list from it.
const char* const kStagingFolder = "eMMCimg";

std::shared_ptr<const ConsoleMarkerSet> BootMarkers()
{
    static const auto spSet =
        std::make_shared<const ConsoleMarkerSet>(QStringList{QStringLiteral("=>"), QStringLiteral("Err:  ")});
    return spSet;
}

std::shared_ptr<const ConsoleMarkerSet> BurnMarkers()
{
    static const auto spSet = std::make_shared<const ConsoleMarkerSet>(
        QStringList{QStringLiteral("usage manual"), QStringLiteral("tftp2emmc"), QStringLiteral("CRC verify failed"),
                    // What a U-Boot without the burn command answers to it.
                    QStringLiteral("Unknown command 'l2emmc'"), QString::fromLatin1(kDoneMarker),
                    QStringLiteral("write image data success!")},
        QStringList{QStringLiteral("USB U-Boot")});
    return spSet;
}

std::shared_ptr<const ConsoleMarkerSet> DoneMarkers()
{
    static const auto spSet =
        std::make_shared<const ConsoleMarkerSet>(QStringList{QStringLiteral("=>"), QStringLiteral("resetting")});
    return spSet;
}

quint64 WeightOf(const ImageItem& item)
{
    return item.weight > 0 ? static_cast<quint64>(item.weight) : 0;
}

// The text of the chunk that follows the completion marker, which ends in
// this chunk (it may have begun in an earlier one).
QString AfterDoneMarker(QStringView svChunk)
{
    const QString strChunk = svChunk.toString();
    const QString strMarker = QString::fromLatin1(kDoneMarker);
    const int iAt = strChunk.lastIndexOf(strMarker);
    if (iAt >= 0)
        return strChunk.mid(iAt + strMarker.size());
    for (int p = std::min(static_cast<int>(strMarker.size()) - 1, static_cast<int>(strChunk.size())); p > 0; --p) {
        if (strMarker.endsWith(strChunk.left(p)))
            return strChunk.mid(p);
    }
    return QString();
}

}  // namespace

BurnRules::BurnRules() : strBootText(BootMarkers()), strBurnText(BurnMarkers()), strDoneText(DoneMarkers()) {}

void BurnRules::SetItems(quint64 ullTotal, const QList<ImageItem>& lstImageItems)
{
    ullTotalWeight = ullTotal;
    lstItems = lstImageItems;
}

void BurnRules::ClearTexts()
{
    strBootText.Clear();
    strBurnText.Clear();
    iMarkerCount = 0;
}

BurnRules::ChunkResult BurnRules::OnChunk(QStringView svChunk, bool bStartTimerActive)
{
    ChunkResult r;
    // One search of the chunk finds the banner and the burn markers.
    strBurnText.Look(svChunk);
    if (strBurnText.ChunkHas(BURN_BANNER)) {
        bSeenUBoot = true;
        strBootText.Clear();
        strBurnText.Clear();
        iMarkerCount = 0;
        r.bBanner = true;
    }

    // Line ends need no conversion: no marker holds a carriage return or a
    // line feed, so dropping the line feed of a pair neither makes nor breaks
    // a marker.
    if (bStartTimerActive)
        strBootText.Append(svChunk);
    if (strBootText.Contains(BOOT_PROMPT) && strBootText.Contains(BOOT_ERR)) {
        strBootText.Clear();
        iState = STATE_READY;
        bCompleting = false;
        r.bReady = true;
    }

    if (!bSeenUBoot) {
        strBurnText.Pass();
        return r;
    }
    strBurnText.Take();

    if (iState == STATE_DONE || (iState == STATE_BURNING && bCompleting)) {
        TakeDoneText(svChunk, r);
        return r;
    }
    if (iState != STATE_BURNING)
        return r;

    if (strBurnText.Contains(BURN_USAGE) || strBurnText.Contains(BURN_TFTP) || strBurnText.Contains(BURN_CRC)) {
        iState = STATE_FAILED;
        ClearTexts();
        r.bFailed = true;
        r.eReason = FailReason::TransferError;
    } else if (strBurnText.Contains(BURN_UNKNOWN)) {
        iState = STATE_FAILED;
        ClearTexts();
        r.bFailed = true;
        r.eReason = FailReason::UBootCannotBurn;
    } else if (strBurnText.Contains(BURN_DONE)) {
        // The console says the set is written; the tracker asks the USB side
        // before the burn counts as done.
        bCompleting = true;
        ClearTexts();
        strDoneText.Clear();
        r.bConsoleDone = true;
        TakeDoneText(AfterDoneMarker(svChunk), r);
    } else {
        CountMarkers(r);
    }
    return r;
}

void BurnRules::TakeDoneText(QStringView svText, ChunkResult& r)
{
    strDoneText.Append(svText);
    r.bPromptAfterDone = strDoneText.Contains(DONE_PROMPT);
    r.bResetting = strDoneText.Contains(DONE_RESETTING);
}

void BurnRules::CountMarkers(ChunkResult& r)
{
    const int n = strBurnText.Occurrences(BURN_WRITTEN);
    if (n <= iMarkerCount)
        return;
    const int k = n - iMarkerCount;
    iMarkerCount = n;
    if (lstPending.isEmpty())
        return;
    for (int i = 0; i < k && !lstPending.isEmpty(); ++i)
        ullWritten += WeightOf(lstPending.takeFirst());
    if (ullTotalWeight > 0)
        fProgress = static_cast<float>(static_cast<double>(ullWritten) * 100.0 / static_cast<double>(ullTotalWeight));
    // A board that has written its first image never shows 0.
    if (fProgress < 1.0f && iMarkerCount > 0)
        fProgress = 1.0f;
    if (!lstPending.isEmpty() && ullTotalWeight > 0)
        iNextTarget = static_cast<int>(static_cast<double>(ullWritten + WeightOf(lstPending.first())) * 100.0 /
                                       static_cast<double>(ullTotalWeight));
    r.bProgress = true;
}

bool BurnRules::OnStartTimerExpired()
{
    if (iState == STATE_READY)
        return false;
    iState = STATE_NO_UBOOT;
    ClearTexts();
    return true;
}

void BurnRules::OnBurnCommand(bool bAutoRst)
{
    const bool bRepeat = iState == STATE_BURNING && !bCompleting;
    iRetries = bRepeat ? iRetries + 1 : 0;
    bAutoReset = bAutoRst;
    iState = STATE_BURNING;
    bCompleting = false;
    ullWritten = 0;
    lstPending = lstItems;
    strDoneText.Clear();
}

BurnRules::BurnCheck BurnRules::OnBurnCheck(const QString& strSinceCommand)
{
    if (iState != STATE_BURNING || bCompleting)
        return BurnCheck::Nothing;
    if (strSinceCommand.trimmed().endsWith(QLatin1String(kBoardPrompt)))
        return iRetries >= kMaxBurnRetries ? BurnCheck::Exhausted : BurnCheck::Retry;
    if (strSinceCommand.isEmpty())
        return BurnCheck::Silent;
    return BurnCheck::Nothing;
}

QStringList BurnRules::MissingImages(const std::vector<std::string>& lstServed) const
{
    std::set<std::string> served;
    for (const std::string& strName : lstServed)
        served.insert(ledger_normal_name(strName));
    QStringList missing;
    for (const ImageItem& item : lstItems) {
        // The format step of the list fetches nothing.
        if (!item.name.contains(QLatin1String("subimg")))
            continue;
        const std::string strWanted = ledger_normal_name(std::string(kStagingFolder) + '/' + item.name.toStdString());
        if (served.count(strWanted) == 0 && !missing.contains(item.name))
            missing << item.name;
    }
    return missing;
}

void BurnRules::Complete(bool bUsbAgrees)
{
    bCompleting = false;
    if (bUsbAgrees) {
        iState = STATE_DONE;
        fProgress = 100.0f;
    } else {
        iState = STATE_FAILED;
    }
}

void BurnRules::Fail()
{
    iState = STATE_FAILED;
    bCompleting = false;
}

void BurnRules::OnLost(bool bRunning, float fBarValue)
{
    bCompleting = false;
    bSeenUBoot = false;
    if (bRunning) {
        iState = STATE_FAILED;
        fProgress = fBarValue;
    } else {
        iState = STATE_NO_UBOOT;
        fProgress = 0.0f;
    }
}

void BurnRules::OnReset()
{
    iState = STATE_IDLE;
    bCompleting = false;
    fProgress = 0.0f;
    iNextTarget = 0;
}

bool BurnRules::Estimate(int iTicks, float* pfShow)
{
    if (pfShow)
        *pfShow = -1.0f;
    // With no total weight there is no percentage to estimate.
    if (ullTotalWeight == 0)
        return false;
    const quint64 ullAhead = static_cast<quint64>(std::max(iTicks, 0)) * static_cast<quint64>(kStepWeight);
    const float fEst =
        static_cast<float>(static_cast<double>(ullWritten + ullAhead) * 100.0 / static_cast<double>(ullTotalWeight));
    if (iState != STATE_BURNING || fProgress == 100.0f || static_cast<float>(iNextTarget) <= fEst)
        return false;
    if (fEst >= 1.0f && fEst < 100.0f) {
        fProgress = fEst;
        if (pfShow)
            *pfShow = fEst;
    }
    return true;
}

qint64 BurnRules::WatchdogLimitMs() const
{
    if (iState != STATE_BURNING || bCompleting)
        return 0;
    // Three times the expected write time of the image now being written
    // (weights are KiB, the estimate's rate KiB per second).
    const quint64 ullWeight = lstPending.isEmpty() ? 0 : WeightOf(lstPending.first());
    const double fExpectedMs = static_cast<double>(ullWeight) * 1000.0 / kStepWeight;
    const double fLimit = std::min(fExpectedMs * kWatchdogFactor, 1.0e12);
    return std::max<qint64>(static_cast<qint64>(fLimit), kWatchdogMinMs);
}

qint64 BurnRules::WatchdogWaitMs(qint64 llNowMs, qint64 llLastConsoleMs, qint64 llLastUsbMs, qint64 llLimitMs)
{
    if (llLimitMs <= 0)
        return 0;
    const qint64 llLast = std::max(llLastConsoleMs, llLastUsbMs);
    const qint64 llSilent = llNowMs - llLast;
    if (llSilent >= llLimitMs)
        return 0;
    return llLimitMs - std::max<qint64>(llSilent, 0);
}
