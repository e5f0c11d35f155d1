/*
 * Runs a burn over a fixed set of board rows and reports it by signals. The USB service announces
 * a board, which gets a row and a tracker; serial port banners are then matched to waiting boards
 * in the order they were placed, and the tracker's start status makes the row ready. Start
 * verifies the images, takes a snapshot of the ready rows and sends their burn commands; results
 * shrink the running list until it is empty and the run ends. Three worker threads count boards,
 * count ports and check images, and they must be joined before the trackers are deleted.
 */
#include "burn/BurnRunController.h"

#include "config/Language.h"
#include "config/ToolPaths.h"
#include "config/XmlClass.h"
#include "log/Log.h"
#include "platform/ThreadName.h"
#include "records/RecordStore.h"
#include "serial/ComClient.h"
#include "serial/ComMonitor.h"
#include "serial/OperType.h"
#include "UsbBoot/UsbBootBurn.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

namespace {

QString DevStatusText(int iLanguage, unsigned uCount)
{
    if (iLanguage == LANGUAGE_EN)
        return uCount > 0 ? QStringLiteral(" %1 device(s) found ").arg(uCount) : QStringLiteral("  No Devices Found  ");
    return uCount > 0 ? QStringLiteral("  检测到设备 ") + QString::number(uCount) + QStringLiteral(" 个  ")
                      : QStringLiteral("  未检测到设备  ");
}

QString ComStatusText(int iLanguage, int iCount)
{
    if (iLanguage == LANGUAGE_EN)
        return iCount > 0 ? QStringLiteral("%1 com(s) found").arg(iCount) : QStringLiteral("  No COM Found  ");
    return iCount > 0 ? QStringLiteral("串口 ") + QString::number(iCount) + QStringLiteral(" 个 ")
                      : QStringLiteral("  未检测到串口  ");
}

}  // namespace

BurnRunController::BurnRunController(const QString& strFolder, QObject* parent)
    : QObject(parent), logic(strFolder), strToolFolder(logic.ToolFolder()), strImagesFolder(logic.ImagesFolder())
{
    // Queued delivery copies a signal's arguments through Qt's meta-type system; without the
    // registration a BurnOutcome sent from another thread would be dropped at run time.
    qRegisterMetaType<BurnOutcome>("BurnOutcome");

    connect(this, &BurnRunController::ConnDev, this, &BurnRunController::UpdateConnDev);
    // AutoBurn, DevStatusCounted and ComStatusCounted are emitted by worker threads. The automatic
    // connection back to this object queues them, so the slots run on the controller's thread,
    // where the row arrays are used without a lock.
    connect(this, &BurnRunController::AutoBurn, this, &BurnRunController::Start);
    connect(this, &BurnRunController::DevStatusCounted, this, &BurnRunController::OnDevStatusCounted);
    connect(this, &BurnRunController::ComStatusCounted, this, &BurnRunController::OnComStatusCounted);
    connect(&logic, &ImageBurnLogic::SendLog, this, &BurnRunController::SendLog);

    pRecords = std::make_unique<RecordStore>(strToolFolder);
    connect(pRecords.get(), &RecordStore::SendLog, this, &BurnRunController::SendLog);
    pRecords->Start();

    pMonitor = std::make_unique<ComMonitor>();
    connect(pMonitor.get(), &ComMonitor::ComChanged, this, &BurnRunController::GetComChanged);
    connect(pMonitor.get(), &ComMonitor::SendCurComName, this, &BurnRunController::GetCurComName);
    connect(pMonitor.get(), &ComMonitor::UpdateComs, this, &BurnRunController::GetAllComs);
    connect(this, &BurnRunController::WriteDevs, pMonitor.get(), &ComMonitor::WriteDevCmd);

    // The image check worker is woken by the start re-verification when an
    // image changed after its check.
    logic.SetImageCheckWaker([this] { hImageCheckEvent.Set(); });
    thDevStatus = std::thread([this] {
        SetCurrentThreadName("dev status");
        DevStatusWorker();
    });
    thComStatus = std::thread([this] {
        SetCurrentThreadName("com status");
        ComStatusWorker();
    });
    thImageCheck = std::thread([this] {
        SetCurrentThreadName("image check");
        ImageCheckWorker();
    });
    logic.StartBootLoaderWorker();
    logic.SetStartPending(false);

    // Shutdown calls this object without a null check, so it has to exist by the time the
    // constructor ends.
    pUsbBoot = std::make_unique<UsbBootBurn>();
}

BurnRunController::~BurnRunController()
{
    // Destruction alone does not store the settings; a caller that wants them kept calls
    // Shutdown(true) first, after which nothing is left to do here.
    if (!bShutDown)
        Shutdown(false);
}

void BurnRunController::Shutdown(bool bSaveSettings)
{
    if (bShutDown)
        return;
    bShutDown = true;
    pUsbBoot->StopBurn();
    if (bSaveSettings)
        SaveSettings();
    // Has to be set before the events below. A worker tests this flag right after it wakes, so a
    // wake-up that came first could send it through one more round and back to waiting, and join
    // would not return.
    bClosing = true;
    logic.SetClosing(true);

    hDevStatusEvent.Set();
    if (thDevStatus.joinable())
        thDevStatus.join();
    hComStatusEvent.Set();
    if (thComStatus.joinable())
        thComStatus.join();
    hImageCheckEvent.Set();
    if (thImageCheck.joinable())
        thImageCheck.join();
    logic.StopBootLoaderWorker();

    // The trackers go before the rest, so that nothing they emit while they
    // stop reaches a controller that is half gone.
    logic.ClearTrackers();
    // ClearTrackers has to come before this loop, because logic holds functions that captured
    // these bare pointers.
    for (ComClient*& pClient : arrClients) {
        if (pClient) {
            disconnect(pClient, nullptr, this, nullptr);
            delete pClient;
            pClient = nullptr;
        }
    }
    pMonitor.reset();
    pRecords->Stop();
    // Whatever the threads queued before they ended is of no use now.
    disconnect(this, nullptr, nullptr, nullptr);
}

QString BurnRunController::ToolFolder() const
{
    return strToolFolder;
}

QString BurnRunController::ImagesFolder() const
{
    return strImagesFolder;
}

// ---------------------------------------------------------------- settings

std::string BurnRunController::SettingsPath() const
{
    return ToolPaths::SettingsFile(strToolFolder).toLocal8Bit().toStdString();
}

QString BurnRunController::ResolveDotSlash(const QString& strPath) const
{
    // With the tool folder D:/tool, "./image" becomes D:/tool/image: mid(2) drops the two leading
    // characters. Other paths, relative ones included, pass unchanged.
    if (strPath.startsWith(QLatin1String("./")))
        return strToolFolder + QLatin1Char('/') + strPath.mid(2);
    return strPath;
}

void BurnRunController::LoadSettings()
{
    auto xml = XmlClass::GetInstance();
    xml->ReadXml(SettingsPath());
    vecDevCfg = xml->GetDevCfg();
    // No usable record: the controller works with, and later stores, the defaults.
    if (vecDevCfg.empty())
        vecDevCfg.push_back(DevCfg());
    // Just the first record is used. Further records stay in vecDevCfg, and SaveSettings writes
    // them back as they were read.
    const DevCfg& cfg = vecDevCfg.front();

    const QString strFolder = ResolveDotSlash(QString::fromLocal8Bit(cfg.strImagePath.c_str()));
    logic.SetImageSourceFolder(strFolder);
    emit ImageSourceFolderChanged(strFolder);
    strSocPath = ResolveDotSlash(QString::fromLocal8Bit(cfg.strSocPath.c_str()));
    ucMdk = cfg.ucMdk;
    logic.SetChipIndex(cfg.ucChipType);
    emit ChipTypeChanged(logic.ChipIndex());
    bAutoRst = cfg.ucAutoRst != 0;
}

void BurnRunController::SaveSettings()
{
    if (vecDevCfg.empty())
        vecDevCfg.push_back(DevCfg());
    DevCfg& cfg = vecDevCfg.front();
    cfg.strImagePath = ResolveDotSlash(logic.ImageSourceFolder()).toLocal8Bit().toStdString();
    cfg.strSocPath = ResolveDotSlash(strSocPath).toLocal8Bit().toStdString();
    // The IDs are taken from logic for storing; LoadSettings does not read them back and restores
    // the chip index instead.
    cfg.usVid = static_cast<uint16_t>(logic.VendorId());
    cfg.usPid = static_cast<uint16_t>(logic.ProductId());
    cfg.ucChipType = logic.ChipIndex();
    cfg.ucAutoRst = bAutoRst ? 1 : 0;
    cfg.ucMdk = ucMdk;
    auto xml = XmlClass::GetInstance();
    xml->SetDevCfg(vecDevCfg);
    xml->WriteXml(SettingsPath());
}

std::vector<DevCfg> BurnRunController::DeviceSettings() const
{
    return vecDevCfg;
}

void BurnRunController::SetLanguage(int iLang)
{
    iLanguage = iLang;
}

int BurnRunController::Language() const
{
    return iLanguage;
}

// ----------------------------------------------------------------- choices

QString BurnRunController::ImageSourceFolder() const
{
    return logic.ImageSourceFolder();
}

void BurnRunController::SetImageSourceFolder(const QString& strFolder)
{
    logic.SetImageSourceFolder(strFolder);
    emit ImageSourceFolderChanged(strFolder);
    // Before start-up the folder is only taken: StartUsbboot checks it.
    if (!bStarted)
        return;
    // Cleared before the worker is woken; the other way round, the clearing could wipe out the
    // result of the new check.
    logic.ClearImageInfo();
    hImageCheckEvent.Set();
}

bool BurnRunController::IsImageCheckOk() const
{
    return bImageCheckOk;
}

int BurnRunController::ChipIndex() const
{
    return logic.ChipIndex();
}

// Returns true if the chip is in use afterwards and false if the index is out of range or boards
// are still ready. Once started, a real change also restarts the USB service.
bool BurnRunController::SetChipType(int iChip)
{
    if (iChip < 0 || iChip >= ImageBurnLogic::kChipCount)
        return false;
    if (iChip == logic.ChipIndex())
        return true;
    if (!bStarted) {
        // Before start-up the chip is only taken: StartUsbboot applies it
        // and starts the service once.
        logic.SetChipIndex(iChip);
        emit ChipTypeChanged(logic.ChipIndex());
        return true;
    }
    if (uReadyCount > 0) {
        emit SendLog(QCoreApplication::translate("ImageBurnWnd", "要切换芯片类型，请先移除ID列存在的设备(Reset/下电)"),
                     false);
        // The chip has not changed. Sending the current index lets a front end that has already
        // moved its selector put it back.
        emit ChipTypeChanged(logic.ChipIndex());
        return false;
    }
    // The index is spread over one flag per chip: index 1 gives false, true, false. This must
    // precede the restart, because StartUsbService reads the vendor and product IDs from logic
    // again.
    logic.ApplyChipType(iChip == 0, iChip == 1, iChip == 2);
    pUsbBoot->StopBurn();
    StartUsbService();
    emit ChipTypeChanged(logic.ChipIndex());
    return true;
}

void BurnRunController::SetAutoReset(bool bAutoReset)
{
    bAutoRst = bAutoReset;
}

bool BurnRunController::AutoReset() const
{
    return bAutoRst;
}

void BurnRunController::SetEraseDevinfo(bool bErase)
{
    logic.SetCheckDevinfo(bErase);
}

bool BurnRunController::EraseDevinfo() const
{
    return logic.IsEraseDevinfo();
}

// --------------------------------------------------------------- the bench

unsigned BurnRunController::ReadyCount() const
{
    return uReadyCount;
}

int BurnRunController::ComCount() const
{
    return iComCount;
}

bool BurnRunController::IsRunning() const
{
    return bRunning;
}

bool BurnRunController::IsStartPending() const
{
    return logic.IsStartPending();
}

QString BurnRunController::RowDevPath(int iRow) const
{
    // A row out of range gives an empty path, the same answer as a free row.
    return iRow >= 0 && iRow < kPortRows ? arrRowDev[static_cast<size_t>(iRow)] : QString();
}

bool BurnRunController::RowReady(int iRow) const
{
    return iRow >= 0 && iRow < kPortRows && arrRowReady[static_cast<size_t>(iRow)];
}

ComClient* BurnRunController::Tracker(int iRow) const
{
    return iRow >= 0 && iRow < kPortRows ? arrClients[static_cast<size_t>(iRow)] : nullptr;
}

// Returns the first match or -1. A free row holds an empty path, so searching for an empty string
// finds the first free row; UpdateConnDev depends on this.
int BurnRunController::RowOf(const QString& strDevPath) const
{
    for (int i = 0; i < kPortRows; ++i) {
        if (arrRowDev[static_cast<size_t>(i)] == strDevPath)
            return i;
    }
    return -1;
}

QStringList BurnRunController::RunBoards() const
{
    return lstBurnable;
}

QStringList BurnRunController::RunComs() const
{
    return lstComs;
}

QStringList BurnRunController::RunningBoards() const
{
    return lstRunning;
}

int BurnRunController::SuccessCount() const
{
    return iSuccessNum;
}

int BurnRunController::FailCount() const
{
    return iFailNum;
}

ImageBurnLogic& BurnRunController::Logic()
{
    return logic;
}

RecordStore* BurnRunController::Records() const
{
    return pRecords.get();
}

// --------------------------------------------------------------- start-up

void BurnRunController::RegisterUsbCallbacks()
{
    // Written so that it may be called on another thread: the callbacks change shared data just in
    // mapDevs, under its lock, and leave row handling to the slots behind the signals.
    pUsbBoot->SetDevAttachCallback([this](bool bAttached, char* pDevPath) {
        if (bClosing || !pDevPath)
            return;
        const QString strPath = QString::fromLocal8Bit(pDevPath);
        if (bAttached) {
            {
                std::lock_guard<std::mutex> lock(mtxDev);
                // Overwrites an older entry, so a board that comes back starts as not ready. The
                // entry is also needed later: UpdateStartStatus ignores a board that is not in the
                // map.
                mapDevs[strPath] = START_NONE;
            }
            emit SendLog(QCoreApplication::translate("ImageBurnWnd", "接入设备 %1").arg(strPath), true);
        } else {
            emit SendLog(QCoreApplication::translate("ImageBurnWnd", "移除设备 %1").arg(strPath), true);
            // The map entry stays for now; for a board with a row, UpdateStartStatus removes it on
            // START_LOST.
            emit DevDisConn(strPath, bRunning);
        }
    });
    pUsbBoot->SetDevConnCallback([this](char* pDevPath) {
        if (bClosing || !pDevPath)
            return;
        emit ConnDev(QString::fromLocal8Bit(pDevPath));
    });
}

void BurnRunController::StartUsbService()
{
    // The callbacks go in before the service starts, so that a board which is already plugged in
    // is not missed.
    RegisterUsbCallbacks();
    // The service gets the staging folder that CheckAndStage fills, not the folder the operator
    // chose.
    pUsbBoot->StartBurn(logic.VendorId(), logic.ProductId(), (strImagesFolder + "/").toLocal8Bit().toStdString());
}

void BurnRunController::StartUsbboot()
{
    if (bClosing || bStarted)
        return;
    bStarted = true;
    // A folder that fails this first check is reported at once and the worker is not woken.
    // Otherwise the worker does the full check and staging and reports the result itself.
    if (logic.CheckImageSet(logic.ImageSourceFolder(), false))
        hImageCheckEvent.Set();
    else
        emit ImageCheckFinished(false);
    const int iChip = logic.ChipIndex();
    logic.ApplyChipType(iChip == 0, iChip == 1, iChip == 2);
    StartUsbService();
    emit SendLog(QCoreApplication::translate("ImageBurnWnd", "请核对检测到的串口数量后，再操作设备进USBBOOT模式"),
                 false);
    pMonitor->StartMonitor();
}

// ------------------------------------------------------- boards and trackers

ComClient* BurnRunController::NewTracker()
{
    // The controller owns its trackers; a front end shows them (TrackerCreated).
    return new ComClient(this);
}

// Creates and wires the tracker for a slot that has none yet; the pointer in the slot is
// overwritten without a delete. Device path, chip and image list are still unset on return, and
// UpdateConnDev fills them in.
ComClient* BurnRunController::CreateTracker(int iSlot)
{
    ComClient* pClient = NewTracker();
    arrClients[static_cast<size_t>(iSlot)] = pClient;

    connect(pClient, &ComClient::SendLog, this, &BurnRunController::UpdateLog);
    connect(pClient, &ComClient::SendBurnOutcome, this, &BurnRunController::GetBurnOutcome);
    connect(pClient, &ComClient::SendDevBurnStatus, this, &BurnRunController::UpdateBurnStatus);
    connect(pClient, &ComClient::SendDevStartStatus, this, &BurnRunController::UpdateStartStatus);
    // DevDisConn, like ResetProc and ComDisConn below, goes to all trackers at once, so it carries
    // the device path or port name that tells which one is meant.
    connect(this, &BurnRunController::DevDisConn, pClient, &ComClient::DevAbDisConn);
    connect(pMonitor.get(), &ComMonitor::SendBurnCmd, pClient, &ComClient::WriteDevCmd);
    connect(this, &BurnRunController::ResetProc, pClient, &ComClient::ResetClientProc);
    connect(this, &BurnRunController::ComDisConn, pClient, &ComClient::GetComDisConn);
    connect(pMonitor.get(), &ComMonitor::SendComMsg, pClient, &ComClient::GetComMsg);
    connect(pClient, &ComClient::ReStartBurn, pMonitor.get(), &ComMonitor::WriteDevCmd);
    connect(pClient, &ComClient::SendRstWrite, pMonitor.get(), &ComMonitor::WriteDevCmd);
    connect(pClient, &ComClient::ResetEnded, this, [this](QString strDevPath, bool bLeftUBoot) {
        if (!bClosing)
            emit BoardResetEnded(strDevPath, bLeftUBoot);
    });
    // The tracker's threads emit its progress; it reaches the front end on
    // this thread.
    connect(pClient, &ComClient::SendProc, this, [this, iSlot, pClient](float fPercent) {
        if (bClosing)
            return;  // the trackers are being deleted
        // Path and state are read when the signal is delivered, so for a queued signal they are
        // the values of that moment, not those at the time of sending.
        emit BoardProgress(iSlot, pClient->GetDevPath(), pClient->GetBurnState(), fPercent);
    });

    // The check workers hand every tracker the item list; the tracker takes
    // it under its own lock, so this may run on a worker thread.
    logic.AddTracker(
        [pClient](quint64 ullTotal, const QList<ImageItem>& lstItems) { pClient->SetImageInfo(ullTotal, lstItems); });
    return pClient;
}

void BurnRunController::EmitRow(int iRow)
{
    const auto i = static_cast<size_t>(iRow);
    ComClient* pClient = arrClients[i];
    // A tracker stays in its slot after its board has gone and may still hold a port name, so the
    // name is sent only while the row has a device path.
    emit RowChanged(iRow, arrRowDev[i], pClient && !arrRowDev[i].isEmpty() ? pClient->GetComName() : QString(),
                    arrRowReady[i]);
}

// Places a board that the USB service reports as connected and queues it for pairing with a serial
// port. The wait lasts twice the start time: if StartTimeMs gave 30000, the deadline would lie
// 60000 ms ahead.
void BurnRunController::UpdateConnDev(QString strDevPath)
{
    if (bClosing)
        return;
    // How long a board may take to show its banner; its start timer fails
    // it before then.
    const qint64 llDeadline = QDateTime::currentMSecsSinceEpoch() + 2 * ComClient::StartTimeMs(logic.ChipIndex());

    // The board's own row comes first, so that one which reconnects does not take up a second row;
    // after that the first free row is tried.
    int iRow = RowOf(strDevPath);
    if (iRow < 0)
        iRow = RowOf(QString());
    if (iRow < 0) {
        // Ten rows hold other boards. Its banner is still coming: it must
        // not be taken for the console of a board that has a row.
        BOOT_LOG(info) << strDevPath.toStdString() << " gets no row (ten rows hold boards); its console stays unpaired";
        std::lock_guard<std::mutex> lock(mtxSlot);
        // Row -1 marks a placeholder. It takes its turn in the queue, and GetCurComName then
        // refuses the banner instead of giving the port to the next board in line.
        lstPairWaits.append(PairWait{-1, strDevPath, llDeadline});
        return;
    }

    ComClient* pClient = arrClients[static_cast<size_t>(iRow)];
    if (pClient && pClient->GetDevPath() == strDevPath) {
        // In any other state the code falls through, and the board is set up and paired again in
        // the same row.
        const int iState = pClient->GetBurnState();
        if (iState == ComClient::STATE_READY || iState == ComClient::STATE_BURNING) {
            // A ready or burning board keeps its console and its state.
            BOOT_LOG(info) << strDevPath.toStdString() << " served again while ready or burning; row " << (iRow + 1)
                           << " keeps its console " << pClient->GetComName().toStdString();
            return;
        }
    }

    arrRowDev[static_cast<size_t>(iRow)] = strDevPath;

    bool bCreated = false;
    if (pClient) {
        pClient->SetDevPath(strDevPath);
        pClient->SetChipIndex(logic.ChipIndex());
    } else {
        pClient = CreateTracker(iRow);
        pClient->SetDevPath(strDevPath);
        pClient->SetChipIndex(logic.ChipIndex());
        // A new tracker was not registered when logic last handed out the image list, so it
        // fetches the current one here. A reused tracker is already registered and gets new lists
        // from the check worker.
        qint64 total = 0;
        QList<ImageItem> lstItems;
        logic.GetImageInfo(total, lstItems);
        pClient->SetImageInfo(static_cast<quint64>(total), lstItems);
        bCreated = true;
    }
    if (bCreated)
        emit TrackerCreated(iRow, pClient);
    // The row is paired afresh: with the first banner after this placement.
    pClient->SetComName(QString());
    {
        std::lock_guard<std::mutex> lock(mtxSlot);
        for (int i = 0; i < lstPairWaits.size();) {
            // A row and a board may each have one wait at most. If board A in row 2 gives way to B
            // before its banner came, A's entry is removed and B joins the end; otherwise the next
            // banner would be spent on A. The index stays put after a removal because the next
            // entry moves into its place.
            if (lstPairWaits.at(i).iRow == iRow || lstPairWaits.at(i).strDevPath == strDevPath)
                lstPairWaits.removeAt(i);
            else
                ++i;
        }
        lstPairWaits.append(PairWait{iRow, strDevPath, llDeadline});
    }
    emit pClient->StartTimer();
    EmitRow(iRow);
}

void BurnRunController::DropPairWaits(const QString& strDevPath)
{
    std::lock_guard<std::mutex> lock(mtxSlot);
    for (int i = 0; i < lstPairWaits.size();) {
        if (lstPairWaits.at(i).strDevPath == strDevPath)
            lstPairWaits.removeAt(i);
        else
            ++i;
    }
}

// Pairs a port with the board that has waited longest. The banner itself does not name its board,
// so the order of the queue decides, and a wrong entry in it would shift the pairs that follow.
void BurnRunController::GetCurComName(QString strComName)
{
    if (bClosing)
        return;
    // A port that a row already holds is that board's console: its banner
    // (a reboot, a stray line) pairs nobody else.
    for (int i = 0; i < kPortRows; ++i) {
        ComClient* pClient = arrClients[static_cast<size_t>(i)];
        if (pClient && !arrRowDev[static_cast<size_t>(i)].isEmpty() && pClient->GetComName() == strComName) {
            BOOT_LOG(info) << "banner on " << strComName.toStdString() << " refused: row " << (i + 1) << " ("
                           << pClient->GetDevPath().toStdString() << ") holds that port";
            return;
        }
    }

    PairWait wait{-1, QString(), 0};
    bool bFound = false;
    {
        std::lock_guard<std::mutex> lock(mtxSlot);
        const qint64 llNow = QDateTime::currentMSecsSinceEpoch();
        // Expired entries are dropped until a live one turns up: with A expired and B and C live,
        // A is discarded, B is taken and C stays for the next banner.
        while (!lstPairWaits.isEmpty()) {
            wait = lstPairWaits.takeFirst();
            if (wait.llDeadlineMs >= llNow) {
                bFound = true;
                break;
            }
            BOOT_LOG(info) << wait.strDevPath.toStdString()
                           << " showed no banner in time; it no longer waits for a console";
        }
    }
    if (!bFound) {
        BOOT_LOG(info) << "banner on " << strComName.toStdString() << " refused: no board waits for its console";
        return;
    }
    if (wait.iRow < 0) {
        BOOT_LOG(info) << "banner on " << strComName.toStdString() << " refused: it belongs to "
                       << wait.strDevPath.toStdString() << ", which has no row";
        return;
    }
    ComClient* pClient = arrClients[static_cast<size_t>(wait.iRow)];
    // The row may have changed hands since the wait was queued. The entry has already left the
    // queue, so a banner refused here still uses up that board's turn.
    if (!pClient || pClient->GetDevPath() != wait.strDevPath) {
        BOOT_LOG(info) << "banner on " << strComName.toStdString() << " refused: row " << (wait.iRow + 1)
                       << " no longer holds " << wait.strDevPath.toStdString();
        return;
    }
    BOOT_LOG(info) << wait.strDevPath.toStdString() << " paired with " << strComName.toStdString();
    pClient->SetComName(strComName);
    EmitRow(wait.iRow);
}

void BurnRunController::UpdateStartStatus(QString strDevPath, int iStatus)
{
    if (bClosing)
        return;
    // A board that went away no longer waits for its console. One that timed
    // out still does until its deadline, so that its late banner cannot be
    // taken for the console of a board placed after it.
    if (iStatus == START_LOST)
        DropPairWaits(strDevPath);
    {
        std::lock_guard<std::mutex> lock(mtxDev);
        auto it = mapDevs.find(strDevPath);
        // A board without an entry was never reported as attached or has already been removed as
        // lost, so a late status for it changes no row and is not passed on.
        if (it == mapDevs.end())
            return;
        it.value() = iStatus;
    }

    const int iRow = RowOf(strDevPath);
    if (iRow >= 0) {
        const auto i = static_cast<size_t>(iRow);
        if (iStatus == START_LOST) {
            arrRowReady[i] = false;
            // An empty path frees the row for the next board, which must not happen while a run
            // may still be using the row.
            if (!bRunning)
                arrRowDev[i].clear();
            // The lock taken above ended with its block. Holding it until here would deadlock,
            // since a std::mutex cannot be locked twice by one thread.
            std::lock_guard<std::mutex> lock(mtxDev);
            mapDevs.remove(strDevPath);
        } else if (iStatus == START_NO_UBOOT) {
            // Only the ready mark goes. The board keeps its row and its map entry, so the row is
            // not given to another board.
            arrRowReady[i] = false;
        } else if (iStatus == START_READY) {
            arrRowReady[i] = true;
        }
        if (iStatus == START_LOST || iStatus == START_NO_UBOOT || iStatus == START_READY)
            EmitRow(iRow);
    }
    // The row is -1 here for a board that has none; receivers must allow for that before using it
    // as an index.
    emit BoardStartStatus(iRow, strDevPath, iStatus);
    // The ready count is worked out by the worker alone, so a changed status has no effect on it
    // until this wake-up.
    hDevStatusEvent.Set();
}

void BurnRunController::GetComChanged(QString strComPath)
{
    if (bClosing)
        return;
    emit ComDisConn(strComPath, bRunning);
}

void BurnRunController::GetAllComs(int iComNums, QString strNames)
{
    // The monitor's name list is always empty: only the count is shown.
    Q_UNUSED(strNames);
    // Stored before the event is set, because the worker reads it as soon as it wakes.
    iComCount = iComNums;
    hComStatusEvent.Set();
}

void BurnRunController::UpdateLog(QString strLog, bool bSuccess)
{
    emit SendLog(strLog, bSuccess);
}

// ----------------------------------------------------------------- workers

void BurnRunController::DevStatusWorker()
{
    for (;;) {
        hDevStatusEvent.Wait();
        if (bClosing)
            return;
        // Reset before counting, so a wake-up during the count is not lost.
        hDevStatusEvent.Reset();
        unsigned uCount = 0;
        {
            std::lock_guard<std::mutex> lock(mtxDev);
            for (int iStatus : mapDevs)
                if (iStatus == START_READY)
                    ++uCount;
        }
        uReadyCount = uCount;
        // Goes to OnDevStatusCounted rather than straight to the front end, so that bClosing and
        // bRunning are tested on the controller's thread before the start button is touched.
        emit DevStatusCounted(DevStatusText(iLanguage, uCount), uCount > 0);
    }
}

void BurnRunController::ComStatusWorker()
{
    for (;;) {
        hComStatusEvent.Wait();
        if (bClosing)
            return;
        // Read once, so that the text and the flag agree even if the count changes in between.
        const int iCount = iComCount;
        emit ComStatusCounted(ComStatusText(iLanguage, iCount), iCount > 0);
    }
}

void BurnRunController::ImageCheckWorker()
{
    for (;;) {
        hImageCheckEvent.Wait();
        if (bClosing)
            return;
        // Cleared before the check begins, so that Start refuses to run while the staging folder
        // is being rewritten.
        bImageCheckOk = false;
        emit SendStartEnable(false);
        const bool bOk = logic.CheckAndStage(logic.ImageSourceFolder(), strImagesFolder, false);
        // The trackers get the new list before bImageCheckOk can turn true; otherwise a run could
        // start with the old list.
        logic.HandImageInfoToTrackers();
        bImageCheckOk = bOk;
        emit ImageCheckFinished(bOk);
        emit SendStartEnable(bOk && uReadyCount > 0);
        // Emitted after a failed check as well: Start then finds bImageCheckOk false and clears
        // the pending flag, which ends the automatic retry.
        if (logic.IsStartPending())
            emit AutoBurn();
    }
}

void BurnRunController::OnDevStatusCounted(QString strInfo, bool bFound)
{
    if (bClosing)
        return;
    emit SendDevStatus(strInfo, bFound);
    // A start needs a ready board and a passed image check. ImageCheckWorker applies the same two
    // conditions from its side, so whichever finishes last enables the button. During a run a new
    // count leaves it alone.
    if (!bRunning)
        emit SendStartEnable(bFound && bImageCheckOk);
}

void BurnRunController::OnComStatusCounted(QString strInfo, bool bFound)
{
    if (bClosing)
        return;
    emit SendComStatus(strInfo, bFound);
}

// ---------------------------------------------------------------- the run

void BurnRunController::Start()
{
    if (bClosing)
        return;
    if (bRunning)
        return;  // a run is already going: a late automatic start must not restart it
    // A start must never burn a set whose last check failed (the automatic
    // start after a failed re-check would otherwise burn the old staging, or
    // ask for the same failing re-check again and again).
    if (!bImageCheckOk) {
        logic.SetStartPending(false);
        return;
    }
    // Set before the verification. If that fails because an image changed, the flag stays set, the
    // worker checks again and emits AutoBurn, and this method is entered a second time.
    logic.SetStartPending(true);
    if (!logic.VerifyBeforeStart())
        return;

    iSuccessNum = 0;
    iFailNum = 0;
    lstBurnable.clear();
    lstComs.clear();
    mapOutcome.clear();

    for (int i = 0; i < kPortRows; ++i) {
        const auto r = static_cast<size_t>(i);
        ComClient* pClient = arrClients[r];
        // Boards and ports are appended together, so equal indexes in lstBurnable and lstComs
        // belong to one row. The command loop below and Quit rely on that.
        if (!arrRowDev[r].isEmpty() && pClient && arrRowReady[r]) {
            lstBurnable.append(arrRowDev[r]);
            lstComs.append(pClient->GetComName());
        }
    }
    for (int i = 0; i < kPortRows; ++i) {
        const auto r = static_cast<size_t>(i);
        // Sent for occupied rows that are not ready as well, although those boards take no part in
        // the run.
        if (!arrRowDev[r].isEmpty() && arrClients[r])
            emit ResetProc(arrRowDev[r]);
    }
    // Filled before any command goes out, because UpdateBurnStatus counts a result only for a
    // board in this list.
    lstRunning = lstBurnable;
    // Also emitted with an empty list when no row is ready; RunStarted does not follow in that
    // case.
    emit RunPrepared(lstBurnable);

    if (!lstBurnable.isEmpty()) {
        bRunning = true;
        emit SendEdit(false);
        emit RunStarted(lstBurnable, lstComs);
        const auto& chip = ImageBurnLogic::ChipTable()[logic.ChipIndex() % ImageBurnLogic::kChipCount];
        recorder.StartRun(lstBurnable, lstComs,
                          {QLatin1String(chip.pszName), logic.ImageSourceFolder(), logic.SetFingerprint()});
        // Copied once so that all boards of the run get the same setting.
        const bool bAutoReset = bAutoRst;
        for (int i = 0; i < lstBurnable.size(); ++i) {
            emit WriteDevs(lstComs[i], OPER_BURN, bAutoReset);
            // The pause blocks the controller's thread: ten boards hold it for at least 50 ms.
            QThread::msleep(5);
        }
        // A board whose command did not go out (its port is no longer
        // monitored) would keep the run open for ever: it fails as with a
        // lost console.
        for (int i = 0; i < kPortRows; ++i) {
            ComClient* pClient = arrClients[static_cast<size_t>(i)];
            if (pClient && lstBurnable.contains(arrRowDev[static_cast<size_t>(i)]))
                pClient->BurnCommandNotTaken();
        }
    }
    logic.SetStartPending(false);
}

// Books one board's final result and closes the run with the last one. With A and B running, a
// failure of A gives 0 and 1 and leaves B; a success of B then gives 1 and 1, and RunFinished
// follows.
void BurnRunController::UpdateBurnStatus(QString strDevPath, bool bFailed)
{
    if (bClosing)
        return;
    if (lstRunning.contains(strDevPath)) {
        // With no stored outcome, take returns a default one whose path does not match, so the
        // test below covers a missing outcome too.
        BurnOutcome outcome = mapOutcome.take(strDevPath);
        // The result is what counts: an outcome that disagrees with it gives
        // no reason, as in the run record.
        if (outcome.strDevPath != strDevPath || outcome.bFailed != bFailed) {
            outcome = BurnOutcome();
            outcome.strDevPath = strDevPath;
            outcome.eReason = FailReason::None;
        }
        outcome.bFailed = bFailed;
        pRecords->Add(recorder.Finish(strDevPath, bFailed));
        if (bFailed)
            ++iFailNum;
        else
            ++iSuccessNum;
        emit BoardResult(strDevPath, bFailed, outcome, iSuccessNum, iFailNum);
    }
    lstRunning.removeOne(strDevPath);
    if (lstRunning.isEmpty()) {
        // A status that arrives outside a run also finds the list empty; the old flag keeps it
        // from reporting RunFinished a second time.
        const bool bWasRunning = bRunning;
        bRunning = false;
        emit SendEdit(true);
        if (bWasRunning)
            emit RunFinished(iSuccessNum, iFailNum);
    }
}

// Has to arrive before the same board's UpdateBurnStatus, which uses up both copies: the
// recorder's for the run record and the map's for BoardResult.
void BurnRunController::GetBurnOutcome(BurnOutcome outcome)
{
    if (bClosing)
        return;
    recorder.SetOutcome(outcome);
    mapOutcome.insert(outcome.strDevPath, outcome);
}

void BurnRunController::Quit()
{
    if (bClosing || !bRunning)
        return;
    // A copy is needed because UpdateBurnStatus removes boards from lstRunning during the loop.
    const QStringList lstLeft = lstRunning;
    for (const QString& strDevPath : lstLeft) {
        BurnOutcome outcome;
        outcome.strDevPath = strDevPath;
        const int iAt = lstBurnable.indexOf(strDevPath);
        outcome.strComName = iAt >= 0 && iAt < lstComs.size() ? lstComs.at(iAt) : QString();
        outcome.bFailed = true;
        outcome.eReason = FailReason::Quit;
        outcome.strMessage = QCoreApplication::translate("ImageBurnWnd", "设备 %1 未完成烧写：已退出").arg(strDevPath);
        emit SendLog(outcome.strMessage, false);
        GetBurnOutcome(outcome);
        // Must follow GetBurnOutcome, or the Quit reason would be lost. The call for the last
        // board ends the run, and a result that a tracker sends afterwards is not counted, as its
        // board has left lstRunning.
        UpdateBurnStatus(strDevPath, true);
    }
}
