#include "serial/ComClient.h"

#include "log/TextLog.h"

#include "ui_ComClient.h"

#include <QDate>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Texts the boards' U-Boot prints.
const char* const kBanner = "USB U-Boot";
const char* const kWriteMarker = "write image data success!";
const char* const kBoardPrompt = "Vortal>";

// Markers looked for in the text gathered while the start timer runs.
enum { BOOT_PROMPT, BOOT_ERR };
// Markers looked for in the text gathered since "USB U-Boot", and the banner
// itself, looked for in each single chunk without regard to letter case.
enum { BURN_USAGE, BURN_TFTP, BURN_CRC, BURN_DONE, BURN_WRITTEN, BURN_BANNER };

std::shared_ptr<const ConsoleMarkerSet> BootMarkers()
{
    static const auto spSet = std::make_shared<const ConsoleMarkerSet>(
        QStringList{QStringLiteral("=>"), QStringLiteral("Err:  ")});
    return spSet;
}

std::shared_ptr<const ConsoleMarkerSet> BurnMarkers()
{
    static const auto spSet = std::make_shared<const ConsoleMarkerSet>(
        QStringList{QStringLiteral("usage manual"), QStringLiteral("tftp2emmc"),
                    QStringLiteral("CRC verify failed"), QStringLiteral("CMD_PART: list2emmc success"),
                    QString::fromLatin1(kWriteMarker)},
        QStringList{QString::fromLatin1(kBanner)});
    return spSet;
}

const int kStartTimeMs = 5000;
const int kStartTimeChip1Ms = 10000;
const int kBurnCheckMs = 5000;
const int kTickMs = 1000;
// Shortest console silence that counts as a lost console during a burn, and
// the factor on an image's expected write time that the limit allows.
const int kWatchdogMinMs = 60000;
const int kWatchdogFactor = 3;

std::atomic<double> g_fTimeScale{1.0};

quint64 WeightOf(const ImageItem& item)
{
    return item.weight > 0 ? static_cast<quint64>(item.weight) : 0;
}

}  // namespace

ComClient::ComClient(QWidget* parent)
    : QWidget(parent),
      ui(new Ui::ComClientClass),
      wndLog(nullptr),
      strWriteMarker(QString::fromLatin1(kWriteMarker)),
      strBootText(BootMarkers()),
      strBurnText(BurnMarkers()),
      spStartTimer(std::make_shared<QTimer>()),
      spWatchdog(std::make_shared<QTimer>())
{
    qRegisterMetaType<BurnOutcome>("BurnOutcome");
    ui->setupUi(this);
    ui->objStartBurn->hide();
    ui->objComFlag->hide();
    spWatchdog->setSingleShot(true);

    connect(this, &ComClient::SendBurnLog, this, &ComClient::UpdateBurnLog);
    connect(ui->objStartBurn, &QPushButton::clicked, this, &ComClient::BurnBtnClicked);
    connect(ui->objShowLog, &QPushButton::clicked, this, &ComClient::ShowLog);
    connect(this, &ComClient::SendProc, this, &ComClient::UpdateProgress);
    connect(spStartTimer.get(), &QTimer::timeout, this, &ComClient::CheckBurnStarted);
    connect(this, &ComClient::StartTimer, this, &ComClient::SetTimer);
    connect(spWatchdog.get(), &QTimer::timeout, this, &ComClient::CheckComOnline);

    thParser = std::thread(&ComClient::ParseConsole, this);
    thProgress = std::thread(&ComClient::EmitProgress, this);
    thEstimate = std::thread(&ComClient::EstimateProgress, this);
    thLogWriter = std::thread(&ComClient::WriteLogFile, this);
}

ComClient::~ComClient()
{
    spStartTimer->stop();
    spWatchdog->stop();
    bStop = true;
    hStopEvent.Set();

    hMsgEvent.Set();
    thParser.join();
    hProcEvent.Set();
    thProgress.join();
    hTickEvent.Set();
    thEstimate.join();
    hFileEvent.Set();
    thLogWriter.join();

    delete ui;
}

void ComClient::SetTimeScale(double fScale)
{
    g_fTimeScale = fScale > 0.0 ? fScale : 1.0;
}

int ComClient::Scaled(int iMs)
{
    const double f = static_cast<double>(iMs) * g_fTimeScale.load();
    if (f >= static_cast<double>(INT_MAX))
        return INT_MAX;
    return std::max(1, static_cast<int>(f));
}

QString ComClient::MakeLogPath(const QString& strDevPath)
{
    return QDir::currentPath() + QStringLiteral("/logs/soc-") + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
           QStringLiteral("-") + strDevPath + QStringLiteral(".log");
}

// ---------------------------------------------------------------------------
// Operations of the page

void ComClient::SetDevPath(const QString& strDevPath)
{
    const QString strPath = MakeLogPath(strDevPath);
    std::lock_guard<std::mutex> lock(mtx);
    strDev = strDevPath;
    strLogPath = strPath;
}

void ComClient::SetComName(const QString& strComName)
{
    {
        std::lock_guard<std::mutex> lock(mtx);
        strCom = strComName;
    }
    ui->objComFlag->setText(strComName);
}

QString ComClient::GetComName() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return strCom;
}

QString ComClient::GetDevPath() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return strDev;
}

void ComClient::SetImageInfo(quint64 totalWeight, const QList<ImageItem>& lstImageItems)
{
    std::lock_guard<std::mutex> lock(mtx);
    ullTotalWeight = totalWeight;
    lstItems = lstImageItems;
}

void ComClient::SetChipIndex(quint8 ucChipIndex)
{
    ucChipType = ucChipIndex;
}

int ComClient::GetBurnState() const
{
    std::lock_guard<std::mutex> lock(mtx);
    return iBurnState;
}

// ---------------------------------------------------------------------------
// Console intake and the parser

void ComClient::GetComMsg(QString strComName, QString strComMsg)
{
    bool bBurning = false;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (strCom.isEmpty() || strComName != strCom || strDev.isEmpty())
            return;
        queMsg.enqueue(strComMsg);
        bBurning = iBurnState == STATE_BURNING;
    }
    hMsgEvent.Set();
    if (bBurning)
        ArmWatchdog();  // console output restarts the silence limit
}

void ComClient::ParseConsole()
{
    for (;;) {
        hMsgEvent.Wait();
        if (bStop)
            return;
        for (;;) {
            QString strChunk;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (queMsg.isEmpty())
                    break;
                strChunk = queMsg.dequeue();
            }
            {
                std::lock_guard<std::mutex> lock(mtx);
                // A chunk still queued when the row was freed belongs to no board.
                if (strDev.isEmpty() || strCom.isEmpty())
                    continue;
                // One search of the chunk finds the banner and the burn markers.
                strBurnText.Look(strChunk);
                if (strBurnText.ChunkHas(BURN_BANNER)) {
                    bSeenUBoot = true;
                    strBootText.Clear();
                    strBurnText.Clear();
                    iMarkerCount = 0;
                }
            }

            emit SendBurnLog(strChunk, true);

            bool bReady = false, bError = false, bDone = false, bReset = false, bMoved = false;
            int iTimerGen = 0;
            QString strDevNow, strComNow;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (strDev.isEmpty() || strCom.isEmpty()) {
                    strBurnText.Pass();  // freed meanwhile
                    continue;
                }
                // Line ends need no conversion here: no marker holds a carriage
                // return or a line feed, so dropping the line feed of a pair
                // neither makes nor breaks a marker.
                if (bStartTimerActive)
                    strBootText.Append(strChunk);
                if (strBootText.Contains(BOOT_PROMPT) && strBootText.Contains(BOOT_ERR)) {
                    strBootText.Clear();
                    bStartTimerActive = false;
                    iTimerGen = iStartTimerGen;
                    iBurnState = STATE_READY;
                    hProcEvent.Set();
                    bReady = true;
                }
                if (!bSeenUBoot) {
                    strBurnText.Pass();
                } else {
                    strBurnText.Take();
                    if (iBurnState == STATE_BURNING) {
                        if (strBurnText.Contains(BURN_USAGE) || strBurnText.Contains(BURN_TFTP) ||
                            strBurnText.Contains(BURN_CRC)) {
                            iBurnState = STATE_FAILED;
                            hProcEvent.Set();
                            strBurnText.Clear();
                            iMarkerCount = 0;
                            bError = true;
                        } else if (strBurnText.Contains(BURN_DONE)) {
                            iBurnState = STATE_DONE;
                            fProgress = 100.0f;
                            hProcEvent.Set();
                            strBurnText.Clear();
                            iMarkerCount = 0;
                            bDone = true;
                            bReset = bAutoReset;
                        } else {
                            const int n = strBurnText.Occurrences(BURN_WRITTEN);
                            if (n > iMarkerCount) {
                                const int k = n - iMarkerCount;
                                iMarkerCount = n;
                                if (!lstPending.isEmpty()) {
                                    for (int i = 0; i < k && !lstPending.isEmpty(); ++i)
                                        ullWritten += WeightOf(lstPending.takeFirst());
                                    if (ullTotalWeight > 0)
                                        fProgress = static_cast<float>(static_cast<double>(ullWritten) * 100.0 /
                                                                       static_cast<double>(ullTotalWeight));
                                    if (fProgress < 1.0f && iMarkerCount > 0)
                                        fProgress = 1.0f;
                                    if (!lstPending.isEmpty() && ullTotalWeight > 0)
                                        iNextTarget = static_cast<int>(
                                            static_cast<double>(ullWritten + WeightOf(lstPending.first())) * 100.0 /
                                            static_cast<double>(ullTotalWeight));
                                    // The estimate starts again from this real value.
                                    iTickCount = 0;
                                    ++iTickEpoch;
                                    if (static_cast<int>(fProgress) != 100)
                                        hProcEvent.Set();
                                    bMoved = true;
                                }
                            }
                        }
                    }
                }
                strDevNow = strDev;
                strComNow = strCom;
            }

            if (bReady) {
                QMetaObject::invokeMethod(
                    this,
                    [this, iTimerGen] {
                        if (iTimerGen == iStartTimerGen)
                            spStartTimer->stop();
                    },
                    Qt::QueuedConnection);
                emit SendLog(tr("设备 %1-%2 已在USBBOOT模式").arg(strDevNow, strComNow), true);
                emit SendDevStartStatus(strDevNow, START_READY);
            }
            if (bError) {
                const QString strMsg = tr("设备 %1 USB数据传输错误，请检查USB连线是否稳固").arg(strDevNow);
                emit SendLog(strMsg, false);
                EmitOutcome(strDevNow, strComNow, FailReason::TransferError, strMsg);
                emit SendDevBurnStatus(strDevNow, true);
            } else if (bDone) {
                const QString strMsg = tr("设备 %1 镜像烧写完成,请退出USBBOOT模式").arg(strDevNow);
                emit SendLog(strMsg, true);
                EmitOutcome(strDevNow, strComNow, FailReason::None, strMsg);
                emit SendDevBurnStatus(strDevNow, false);
                if (bReset)
                    emit SendRstWrite(strComNow, 1, false);
            }
            if (bError || bDone || bMoved)
                QMetaObject::invokeMethod(this, [this] { ArmWatchdog(); }, Qt::QueuedConnection);
        }
    }
}

// ---------------------------------------------------------------------------
// Progress emitter and estimate

void ComClient::EmitProgress()
{
    for (;;) {
        hProcEvent.Wait();
        if (bStop)
            return;
        {
            std::lock_guard<std::mutex> emitLock(mtxEmit);
            float f;
            {
                std::lock_guard<std::mutex> lock(mtx);
                f = fProgress;
            }
            emit SendProc(f);
        }
        std::lock_guard<std::mutex> lock(mtx);
        iTickCount = 0;
        ++iTickEpoch;
        hTickEvent.Set();
    }
}

void ComClient::EstimateProgress()
{
    for (;;) {
        hTickEvent.Wait();
        if (bStop)
            return;
        bool bRun = false;
        int iEpoch = 0;
        {
            std::lock_guard<std::mutex> emitLock(mtxEmit);
            bool bShow = false;
            float fEst = 0.0f;
            {
                std::lock_guard<std::mutex> lock(mtx);
                // With no total weight there is no percentage to estimate.
                if (ullTotalWeight > 0) {
                    const quint64 ullAhead = static_cast<quint64>(iTickCount) * static_cast<quint64>(iStepWeight);
                    fEst = static_cast<float>(static_cast<double>(ullWritten + ullAhead) * 100.0 /
                                              static_cast<double>(ullTotalWeight));
                    if (iBurnState == STATE_BURNING && fProgress != 100.0f && static_cast<float>(iNextTarget) > fEst) {
                        bRun = true;
                        iEpoch = iTickEpoch;
                        if (fEst >= 1.0f && fEst < 100.0f) {
                            fProgress = fEst;
                            bShow = true;
                        }
                    }
                }
                if (!bRun)
                    hTickEvent.Reset();  // under the lock, so a concurrent Set is not lost
            }
            if (bShow)
                emit SendProc(fEst);
        }
        if (!bRun)
            continue;
        if (hStopEvent.Wait(Scaled(kTickMs)) || bStop)
            return;
        std::lock_guard<std::mutex> lock(mtx);
        if (iEpoch == iTickEpoch)
            ++iTickCount;
    }
}

// ---------------------------------------------------------------------------
// Console log

void ComClient::UpdateBurnLog(QString strLog, bool bSuccess)
{
    bool bShow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        bShow = bSeenUBoot;
    }
    if (bShow)
        wndLog.AppendLog(strLog, bSuccess);
    {
        std::lock_guard<std::mutex> lock(mtx);
        strLastChunk = strLog;
        queLog.enqueue(strLog);
    }
    hFileEvent.Set();
}

void ComClient::WriteLogFile()
{
    for (;;) {
        hFileEvent.Wait();
        // On stop, what is queued is still written before the thread ends.
        for (;;) {
            QString strChunk, strPath, strComNow;
            bool bReady;
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (queLog.isEmpty())
                    break;
                strChunk = queLog.dequeue();
                strPath = strLogPath;
                strComNow = strCom;
                bReady = iBurnState == STATE_READY;
            }
            QFile file(strPath);
            if (strPath.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
                continue;
            QByteArray data;
            if (bReady)
                data = QByteArrayLiteral("---") + GetTimeTextNow() + strComNow.toUtf8() + QByteArrayLiteral("---\n");
            data += strChunk.toUtf8();
            file.write(data);
            file.close();
        }
        if (bStop)
            return;
    }
}

// ---------------------------------------------------------------------------
// Start timer, burn command and its check

void ComClient::SetTimer()
{
    spStartTimer->start(Scaled(ucChipType == 1 ? kStartTimeChip1Ms : kStartTimeMs));
    std::lock_guard<std::mutex> lock(mtx);
    bStartTimerActive = true;
    ++iStartTimerGen;
}

void ComClient::CheckBurnStarted()
{
    spStartTimer->stop();
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStartTimerActive = false;
        if (iBurnState == STATE_READY)
            return;
        strDevNow = strDev;
    }
    emit SendLog(tr("设备 %1 请重新进USBBOOT模式").arg(strDevNow), false);
    {
        std::lock_guard<std::mutex> lock(mtx);
        iBurnState = STATE_NO_UBOOT;
        hProcEvent.Set();
    }
    emit SendDevStartStatus(strDevNow, START_NO_UBOOT);
    std::lock_guard<std::mutex> lock(mtx);
    strBootText.Clear();
    strBurnText.Clear();
    iMarkerCount = 0;
}

void ComClient::BurnBtnClicked()
{
    emit StartTimer();
}

void ComClient::WriteDevCmd(QString strComPath, int iOperType, bool bAutoRst)
{
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (strCom.isEmpty() || strComPath != strCom)
            return;
        strDevNow = strDev;
    }
    if (iOperType == 0) {
        {
            std::lock_guard<std::mutex> lock(mtx);
            bAutoReset = bAutoRst;
            iBurnState = STATE_BURNING;
            ullWritten = 0;
            lstPending = lstItems;
            strLastChunk.clear();
        }
        emit SendLog(tr("设备 %1 启动烧写").arg(strDevNow), true);
        ui->objProgressBar->setValue(0);
        wndLog.ClearText();
        const int iSerial = ++iBurnSerial;
        QTimer::singleShot(Scaled(kBurnCheckMs), this, [this, iSerial] {
            if (iSerial == iBurnSerial)
                StartBurnFailed();
        });
        ArmWatchdog();
    } else if (iOperType == 1) {
        emit SendLog(tr("设备 %1 烧写成功，正在退出UBoot模式").arg(strDevNow), true);
    }
}

void ComClient::StartBurnFailed()
{
    QString strDevNow, strComNow, strLast;
    {
        std::lock_guard<std::mutex> lock(mtx);
        // A burn that has already ended (or a row freed meanwhile) is not
        // started again nor reported a second time.
        if (iBurnState != STATE_BURNING || strDev.isEmpty())
            return;
        strDevNow = strDev;
        strComNow = strCom;
        strLast = strLastChunk;
    }
    if (strLast.contains(QLatin1String(kBoardPrompt))) {
        emit ReStartBurn(strComNow, 0, true);
    } else if (strLast.isEmpty()) {
        strLossMessage = tr("请检查%1-COM两端连线是否稳固").arg(strDevNow);
        eLossReason = FailReason::StartTimeout;
        emit SendLog(strLossMessage, false);
        DevAbDisConn(strDevNow, true);
    }
}

// ---------------------------------------------------------------------------
// Watchdog and losses

void ComClient::ArmWatchdog()
{
    qint64 llLimitMs = 0;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (iBurnState == STATE_BURNING && !strDev.isEmpty()) {
            // Three times the expected write time of the image now being
            // written (weights are KiB, the estimate's rate KiB per second).
            const quint64 ullWeight = lstPending.isEmpty() ? 0 : WeightOf(lstPending.first());
            const double fExpectedMs = static_cast<double>(ullWeight) * 1000.0 / iStepWeight;
            llLimitMs = static_cast<qint64>(std::min(fExpectedMs * kWatchdogFactor, static_cast<double>(INT_MAX)));
            llLimitMs = std::max<qint64>(llLimitMs, kWatchdogMinMs);
        }
    }
    if (llLimitMs > 0)
        spWatchdog->start(Scaled(static_cast<int>(llLimitMs)));
    else
        spWatchdog->stop();
}

void ComClient::CheckComOnline()
{
    QString strComNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (iBurnState != STATE_BURNING)
            return;  // the burn ended while the expiry was on its way
        strComNow = strCom;
    }
    GetComDisConn(strComNow, true);
}

void ComClient::GetComDisConn(QString strComName, bool bIsRunning)
{
    QString strDevNow;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (strCom.isEmpty() || strComName != strCom)
            return;
        strDevNow = strDev;
    }
    strLossMessage = tr("请检查%1-COM两端连线是否稳固").arg(strDevNow);
    eLossReason = FailReason::ConsoleLost;
    emit SendLog(strLossMessage, false);
    DevAbDisConn(strDevNow, bIsRunning);
}

void ComClient::EmitOutcome(const QString& strDevPath, const QString& strComName, FailReason eReason,
                            const QString& strMessage)
{
    BurnOutcome outcome;
    outcome.strDevPath = strDevPath;
    outcome.strComName = strComName;
    outcome.bFailed = eReason != FailReason::None;
    outcome.eReason = eReason;
    outcome.strMessage = strMessage;
    emit SendBurnOutcome(outcome);
}

void ComClient::DevAbDisConn(QString strDevPath, bool bIsRunning)
{
    QString strComWas;
    {
        std::lock_guard<std::mutex> lock(mtx);
        if (strDev.isEmpty() || strDevPath != strDev)
            return;
        if (bIsRunning) {
            iBurnState = STATE_FAILED;
            fProgress = static_cast<float>(ui->objProgressBar->value());
            hProcEvent.Set();
        } else {
            iBurnState = STATE_NO_UBOOT;
            fProgress = 0.0f;
        }
    }
    if (!bIsRunning) {
        ui->objProgressBar->setValue(0);
        wndLog.ClearText();
    }
    // The row is freed before the page hears of it, so that the page may
    // place a new board in it straight away.
    spStartTimer->stop();
    spWatchdog->stop();
    {
        std::lock_guard<std::mutex> lock(mtx);
        bStartTimerActive = false;
        strComWas = strCom;
        strDev.clear();
        strCom.clear();
        bSeenUBoot = false;
    }
    ui->objComFlag->setText(QString());

    emit SendDevStartStatus(strDevPath, START_LOST);
    if (bIsRunning) {
        EmitOutcome(strDevPath, strComWas, eLossReason, strLossMessage);
        emit SendDevBurnStatus(strDevPath, true);
    }
    eLossReason = FailReason::UsbLost;
    strLossMessage.clear();
}

void ComClient::ResetClientProc(QString strDevPath)
{
    std::lock_guard<std::mutex> lock(mtx);
    if (strDev.isEmpty() || strDevPath != strDev)
        return;
    iBurnState = STATE_IDLE;
    fProgress = 0.0f;
    iNextTarget = 0;
    hProcEvent.Set();
}

// ---------------------------------------------------------------------------
// Row widget

void ComClient::UpdateProgress(float iProc)
{
    int iState;
    {
        std::lock_guard<std::mutex> lock(mtx);
        iState = iBurnState;
    }
    const int iNumber = static_cast<int>(std::floor(iProc));
    const QString strBracket = QStringLiteral("(%1%)").arg(iNumber);
    const QString strWord = tr("烧写");
    QString strText;
    if (iProc == 100.0f) {
        ui->objProgressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk{background:#18D46C}"));
        strText = tr("%1完成").arg(strWord) + strBracket;
    } else if (iState == STATE_FAILED) {
        ui->objProgressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk{background:#FF3A3A}"));
        strText = tr("%1失败").arg(strWord) + strBracket;
    } else if (iState == STATE_BURNING) {
        ui->objProgressBar->setStyleSheet(QStringLiteral("QProgressBar::chunk{background:#18D46C}"));
        strText = tr("正在%1").arg(strWord) + strBracket;
    } else {
        strText = strBracket;
    }
    ui->objProgressBar->setFormat(strText);
    ui->objProgressBar->setValue(static_cast<int>(iProc));
}

void ComClient::ShowLog()
{
    wndLog.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    wndLog.SetLogPath([this] { std::lock_guard<std::mutex> lock(mtx); return strLogPath; }());
    const QPoint ptAt = mapToGlobal(
        QPoint(ui->objShowLog->x() - wndLog.width(), ui->objShowLog->y() + ui->objShowLog->height()));
    wndLog.show();
    wndLog.move(ptAt);
    wndLog.raise();
    wndLog.setFocus();
}
