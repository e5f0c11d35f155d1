#include "burn/ImageBurnWnd.h"

#include "app/GlobalClass.h"
#include "app/MiddleLayer.h"
#include "config/Language.h"
#include "log/Log.h"
#include "records/RecordStore.h"
#include "records/RecordsWnd.h"
#include "serial/ComClient.h"
#include "serial/ComClientRow.h"
#include "serial/ComMonitor.h"
#include "ui/BurnPathRemindWnd.h"
#include "ui/ImageBurnLstWnd.h"
#include "UsbBoot/UsbBootBurn.h"

#include "ui_ImageBurnWnd.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QScreen>
#include <QWindow>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidgetItem>
#include <QThread>
#include <QTreeWidgetItem>

namespace {

constexpr int kColPort = 0;
constexpr int kColId = 1;
constexpr int kColTracker = 2;
constexpr int kColReady = 3;

const char* const kStyleEnabled = "background:#54D263;";
const char* const kStyleDisabled = "background:#E0E0E0;";

QString StatusStyle(bool bFound)
{
    return QStringLiteral("border-radius: 3px;") + (bFound ? "color: #000000" : "color: #FF003A");
}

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

QString DefaultToolFolder()
{
    return QCoreApplication::applicationDirPath();
}

// The rectangle moved (not resized) so that as much of it as possible lies in
// the area, its top-left corner first.
QRect KeptInside(QRect rc, const QRect& rcArea)
{
    if (rc.right() > rcArea.right())
        rc.moveRight(rcArea.right());
    if (rc.bottom() > rcArea.bottom())
        rc.moveBottom(rcArea.bottom());
    if (rc.left() < rcArea.left())
        rc.moveLeft(rcArea.left());
    if (rc.top() < rcArea.top())
        rc.moveTop(rcArea.top());
    return rc;
}

} // namespace

ImageBurnWnd::ImageBurnWnd(QWidget* parent) : ImageBurnWnd(DefaultToolFolder(), parent)
{
}

ImageBurnWnd::ImageBurnWnd(const QString& strFolder, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::QImageBurnWnd>())
    , logic(strFolder)
    , strToolFolder(logic.ToolFolder())
    , strImagesFolder(logic.ImagesFolder())
{
    Init();
}

void ImageBurnWnd::Init()
{
    ui->setupUi(this);
    iLanguage = GlobalClass::GetInstance()->iLanguage;

    connect(ui->BtnBrowse, &QPushButton::clicked, this, &ImageBurnWnd::BrowseBtnClicked);
    connect(ui->objBtnHelp, &QPushButton::clicked, this, &ImageBurnWnd::HelpBtnClicked);
    connect(ui->objAdvSet, &QPushButton::clicked, this, &ImageBurnWnd::SetBtnClicked);
    connect(ui->StartBurn, &QPushButton::clicked, this, &ImageBurnWnd::BurnBtnClicked);
    connect(ui->objShowList, &QPushButton::clicked, this, &ImageBurnWnd::ShowImageList);
    connect(ui->objCheckDevinfo, &QCheckBox::toggled, this, &ImageBurnWnd::SetCheckDevinfo);
    connect(ui->objVQ7310, &QRadioButton::clicked, this, &ImageBurnWnd::SetChipType);
    connect(ui->objVQ7330, &QRadioButton::clicked, this, &ImageBurnWnd::SetChipType);
    connect(ui->objVQ7350, &QRadioButton::clicked, this, &ImageBurnWnd::SetChipType);

    connect(this, &ImageBurnWnd::SendDevStatus, this, &ImageBurnWnd::UpdateDevsStatus);
    connect(this, &ImageBurnWnd::SendComStatus, this, &ImageBurnWnd::UpdateComsStatus);
    connect(this, &ImageBurnWnd::SendEdit, this, &ImageBurnWnd::SetPageEditable);
    connect(this, &ImageBurnWnd::SendStartEnable, this, &ImageBurnWnd::SetStartEnable);
    connect(this, &ImageBurnWnd::ConnDev, this, &ImageBurnWnd::UpdateConnDev);
    connect(this, &ImageBurnWnd::AutoBurn, this, &ImageBurnWnd::ConfirmStart);
    connect(&logic, &ImageBurnLogic::SendLog, this, &ImageBurnWnd::SendLog);

    // The reminder and the file list are windows without a parent widget, so
    // that the application style sheet does not reach them; the page owns
    // them and deletes them with itself. The reminder is a dialog of the main
    // window (its transient child, set when shown): the window manager keeps
    // it above the window it blocks, and only that window is blocked.
    pRemindWnd = new BurnPathRemindWnd(nullptr);
    pRemindWnd->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                               | Qt::WindowCloseButtonHint);
    pRemindWnd->setWindowModality(Qt::WindowModal);
    pRemindWnd->SetTipMode(false);
    connect(pRemindWnd, &BurnPathRemindWnd::StartBurn, this, &ImageBurnWnd::ConfirmStart);

    pLstWnd = new ImageBurnLstWnd(nullptr);
    pLstWnd->hide();
    connect(this, &ImageBurnWnd::ShowImageLst, pLstWnd, &ImageBurnLstWnd::ShowLstWnd);
    connect(this, &QObject::destroyed, [pRemind = pRemindWnd, pLst = pLstWnd] {
        delete pRemind;
        delete pLst;
    });

    pRecords = std::make_unique<RecordStore>(strToolFolder);
    connect(pRecords.get(), &RecordStore::SendLog, this, &ImageBurnWnd::SendLog);
    pRecords->Start();
    connect(ui->objBtnRecords, &QPushButton::clicked, this, &ImageBurnWnd::ShowRecords);

    pMonitor = std::make_unique<ComMonitor>();
    connect(pMonitor.get(), &ComMonitor::ComChanged, this, &ImageBurnWnd::GetComChanged);
    connect(pMonitor.get(), &ComMonitor::SendCurComName, this, &ImageBurnWnd::GetCurComName);
    connect(pMonitor.get(), &ComMonitor::UpdateComs, this, &ImageBurnWnd::GetAllComs);
    connect(this, &ImageBurnWnd::WriteDevs, pMonitor.get(), &ComMonitor::WriteDevCmd);

    uReadyCount = 0;
    bImageCheckOk = false;
    LoadSettings();

    // The image check worker is woken by the start re-verification when an
    // image changed after its check.
    logic.SetImageCheckWaker([this] { hImageCheckEvent.Set(); });
    thDevStatus = std::thread([this] { DevStatusWorker(); });
    thComStatus = std::thread([this] { ComStatusWorker(); });
    thImageCheck = std::thread([this] { ImageCheckWorker(); });
    logic.StartBootLoaderWorker();

    bRunning = false;
    iSuccessNum = 0;
    iFailNum = 0;
    logic.SetStartPending(false);
    ui->StartBurn->setEnabled(false);
    ui->groupBox->hide();
    ui->groupBox_3->hide();
    ui->objMDKBox->hide();
    ui->StartErase->hide();
    ui->objFilePath->setEnabled(false);
    ui->objFilePathUboot->setReadOnly(true);
    InitResultTable();
    InitDevTree();

    pUsbBoot = std::make_unique<UsbBootBurn>();
}

ImageBurnWnd::~ImageBurnWnd()
{
    pUsbBoot->StopBurn();
    SaveSettings();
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

    // The trackers go before the rest of the page, so that nothing they
    // emit while they stop reaches a page that is half gone.
    logic.ClearTrackers();
    for (ComClient*& pClient : arrClients) {
        if (pClient) {
            disconnect(pClient, nullptr, this, nullptr);
            delete pClient;
            pClient = nullptr;
        }
    }
    pMonitor.reset();
    pRecords->Stop();
}

bool ImageBurnWnd::IsRunning() const
{
    return bRunning;
}

// ------------------------------------------------------------------ set-up

void ImageBurnWnd::InitResultTable()
{
    ui->objOkDevs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->objOkDevs->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ui->objOkDevs->verticalHeader()->hide();
}

void ImageBurnWnd::InitDevTree()
{
    QTreeWidget* pTree = ui->objDevTree;
    if (QStyle* pStyle = QStyleFactory::create(QStringLiteral("windows"))) {
        pStyle->setParent(pTree);
        pTree->setStyle(pStyle);
    }
    pTree->setColumnCount(4);
    pTree->setHeaderLabels(DevTreeHeaders());
    pTree->hideColumn(kColReady);
    pTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    pTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    auto* pComputer = new QTreeWidgetItem(pTree, {QStringLiteral("My Computer")});
    pComputer->setIcon(0, QIcon(QStringLiteral(":/style/image/monitor.ico")));
    auto* pHub = new QTreeWidgetItem(pComputer, {QStringLiteral("RootHub")});
    pHub->setIcon(0, QIcon(QStringLiteral(":/style/image/hub.ico")));
    const QIcon iconPort(QStringLiteral(":/style/image/port.ico"));
    for (int i = 1; i <= kPortRows; ++i) {
        auto* pPort = new QTreeWidgetItem(pHub, {QStringLiteral("Port[%1]").arg(i)});
        pPort->setIcon(kColPort, iconPort);
        pPort->setText(kColReady, QStringLiteral("0"));
    }
    pTree->expandAll();
}

QStringList ImageBurnWnd::DevTreeHeaders() const
{
    return {tr("设备信息"), QStringLiteral("ID"), tr("烧写信息"), tr("可烧写")};
}

QTreeWidgetItem* ImageBurnWnd::PortRow(int i) const
{
    QTreeWidgetItem* pComputer = ui->objDevTree->topLevelItem(0);
    QTreeWidgetItem* pHub = pComputer ? pComputer->child(0) : nullptr;
    return pHub ? pHub->child(i) : nullptr;
}

int ImageBurnWnd::FindRow(const QString& strDevPath) const
{
    for (int i = 0; i < kPortRows; ++i) {
        if (PortRow(i)->text(kColId) == strDevPath)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------- settings

std::string ImageBurnWnd::SettingsPath() const
{
    return (strToolFolder + "/config/InitPara.xml").toLocal8Bit().toStdString();
}

QString ImageBurnWnd::ResolveDotSlash(const QString& strPath) const
{
    if (strPath.startsWith(QLatin1String("./")))
        return strToolFolder + QLatin1Char('/') + strPath.mid(2);
    return strPath;
}

void ImageBurnWnd::LoadSettings()
{
    auto global = GlobalClass::GetInstance();
    global->vecDevCfg = global->pMiddleLayer->GetXmlDevList(SettingsPath());
    // No usable record: the page works with, and later stores, the defaults.
    if (global->vecDevCfg.empty())
        global->vecDevCfg.push_back(DevCfg());
    const DevCfg& cfg = global->vecDevCfg.front();

    SetImageSourceFolder(ResolveDotSlash(QString::fromLocal8Bit(cfg.strImagePath.c_str())));
    strSocPath = ResolveDotSlash(QString::fromLocal8Bit(cfg.strSocPath.c_str()));
    ucMdk = cfg.ucMdk;
    switch (cfg.ucChipType) {
    case 0: ui->objVQ7310->setChecked(true); break;
    case 1: ui->objVQ7330->setChecked(true); break;
    case 2: ui->objVQ7350->setChecked(true); break;
    default: break;
    }
    logic.SetChipIndex(cfg.ucChipType);
    ui->objCheckAutoRst->setChecked(cfg.ucAutoRst != 0);
}

void ImageBurnWnd::SaveSettings()
{
    auto global = GlobalClass::GetInstance();
    if (global->vecDevCfg.empty())
        global->vecDevCfg.push_back(DevCfg());
    DevCfg& cfg = global->vecDevCfg.front();
    cfg.strImagePath = ResolveDotSlash(logic.ImageSourceFolder()).toLocal8Bit().toStdString();
    cfg.strSocPath = ResolveDotSlash(strSocPath).toLocal8Bit().toStdString();
    cfg.usVid = static_cast<uint16_t>(logic.VendorId());
    cfg.usPid = static_cast<uint16_t>(logic.ProductId());
    cfg.ucChipType = logic.ChipIndex();
    cfg.ucAutoRst = ui->objCheckAutoRst->isChecked() ? 1 : 0;
    cfg.ucMdk = ucMdk;
    global->pMiddleLayer->SetXmlDevList(SettingsPath(), global->vecDevCfg);
}

void ImageBurnWnd::SetImageSourceFolder(const QString& strFolder)
{
    ui->objFilePath->setText(strFolder);
    ui->objFilePath->setToolTip(strFolder);
    logic.SetImageSourceFolder(strFolder);
}

// --------------------------------------------------------------- start-up

void ImageBurnWnd::RegisterUsbCallbacks()
{
    pUsbBoot->SetDevAttachCallback([this](bool bAttached, char* pDevPath) {
        if (bClosing || !pDevPath)
            return;
        const QString strPath = QString::fromLocal8Bit(pDevPath);
        if (bAttached) {
            {
                std::lock_guard<std::mutex> lock(mtxDev);
                mapDevs[strPath] = 0;
            }
            emit SendLog(tr("接入设备 %1").arg(strPath), true);
        } else {
            emit SendLog(tr("移除设备 %1").arg(strPath), true);
            emit DevDisConn(strPath, bRunning);
        }
    });
    pUsbBoot->SetDevConnCallback([this](char* pDevPath) {
        if (bClosing || !pDevPath)
            return;
        emit ConnDev(QString::fromLocal8Bit(pDevPath));
    });
}

void ImageBurnWnd::StartUsbService()
{
    RegisterUsbCallbacks();
    pUsbBoot->StartBurn(logic.VendorId(), logic.ProductId(), (strImagesFolder + "/").toLocal8Bit().toStdString());
}

void ImageBurnWnd::StartUsbboot()
{
    if (logic.CheckImageSet(ui->objFilePath->text(), false))
        hImageCheckEvent.Set();
    logic.ApplyChipType(ui->objVQ7310->isChecked(), ui->objVQ7330->isChecked(), ui->objVQ7350->isChecked());
    StartUsbService();
    emit SendLog(tr("请核对检测到的串口数量后，再操作设备进USBBOOT模式"), false);
    pMonitor->StartMonitor();
}

// ------------------------------------------------------- boards and trackers

ComClient* ImageBurnWnd::CreateTracker(int iSlot)
{
    auto* pClient = new ComClient(nullptr);
    arrClients[static_cast<size_t>(iSlot)] = pClient;

    connect(pClient, &ComClient::SendLog, this, &ImageBurnWnd::UpdateLog);
    connect(pClient, &ComClient::SendBurnOutcome, this, &ImageBurnWnd::GetBurnOutcome);
    connect(pClient, &ComClient::SendDevBurnStatus, this, &ImageBurnWnd::UpdateBurnStatus);
    connect(pClient, &ComClient::SendDevStartStatus, this, &ImageBurnWnd::UpdateStartStatus);
    connect(this, &ImageBurnWnd::DevDisConn, pClient, &ComClient::DevAbDisConn);
    connect(pMonitor.get(), &ComMonitor::SendBurnCmd, pClient, &ComClient::WriteDevCmd);
    connect(this, &ImageBurnWnd::ResetProc, pClient, &ComClient::ResetClientProc);
    connect(this, &ImageBurnWnd::ComDisConn, pClient, &ComClient::GetComDisConn);
    connect(pMonitor.get(), &ComMonitor::SendComMsg, pClient, &ComClient::GetComMsg);
    connect(pClient, &ComClient::ReStartBurn, pMonitor.get(), &ComMonitor::WriteDevCmd);
    connect(pClient, &ComClient::SendRstWrite, pMonitor.get(), &ComMonitor::WriteDevCmd);

    // The check workers hand every tracker the item list; the tracker takes
    // it under its own lock, so this may run on a worker thread.
    logic.AddTracker([pClient](quint64 ullTotal, const QList<ImageItem>& lstItems) {
        pClient->SetImageInfo(ullTotal, lstItems);
    });
    return pClient;
}

void ImageBurnWnd::UpdateConnDev(QString strDevPath)
{
    // How long a board may take to show its banner; its start timer fails
    // it before then.
    const qint64 llDeadline = QDateTime::currentMSecsSinceEpoch() + 2 * ComClient::StartTimeMs(logic.ChipIndex());

    int iRow = FindRow(strDevPath);
    if (iRow < 0)
        iRow = FindRow(QString());
    if (iRow < 0) {
        // Ten rows hold other boards. Its banner is still coming: it must
        // not be taken for the console of a board that has a row.
        BOOT_LOG(info) << strDevPath.toStdString() << " gets no row (ten rows hold boards); its console stays unpaired";
        std::lock_guard<std::mutex> lock(mtxSlot);
        lstPairWaits.append(PairWait{-1, strDevPath, llDeadline});
        return;
    }

    ComClient* pClient = arrClients[static_cast<size_t>(iRow)];
    if (pClient && pClient->GetDevPath() == strDevPath) {
        const int iState = pClient->GetBurnState();
        if (iState == ComClient::STATE_READY || iState == ComClient::STATE_BURNING) {
            // A ready or burning board keeps its console and its state.
            BOOT_LOG(info) << strDevPath.toStdString() << " served again while ready or burning; row "
                           << (iRow + 1) << " keeps its console " << pClient->GetComName().toStdString();
            return;
        }
    }

    QTreeWidgetItem* pRow = PortRow(iRow);
    pRow->setText(kColId, strDevPath);

    if (pClient) {
        pClient->SetDevPath(strDevPath);
        pClient->SetChipIndex(logic.ChipIndex());
    } else {
        pClient = CreateTracker(iRow);
        pClient->SetDevPath(strDevPath);
        pClient->SetChipIndex(logic.ChipIndex());
        qint64 total = 0;
        QList<ImageItem> lstItems;
        logic.GetImageInfo(total, lstItems);
        pClient->SetImageInfo(static_cast<quint64>(total), lstItems);
        ui->objDevTree->setItemWidget(pRow, kColTracker, new ComClientRow(pClient));
    }
    // The row is paired afresh: with the first banner after this placement.
    pClient->SetComName(QString());
    {
        std::lock_guard<std::mutex> lock(mtxSlot);
        for (int i = 0; i < lstPairWaits.size();) {
            if (lstPairWaits.at(i).iRow == iRow || lstPairWaits.at(i).strDevPath == strDevPath)
                lstPairWaits.removeAt(i);
            else
                ++i;
        }
        lstPairWaits.append(PairWait{iRow, strDevPath, llDeadline});
    }
    emit pClient->StartTimer();
    ui->objDevTree->viewport()->update();
}

void ImageBurnWnd::DropPairWaits(const QString& strDevPath)
{
    std::lock_guard<std::mutex> lock(mtxSlot);
    for (int i = 0; i < lstPairWaits.size();) {
        if (lstPairWaits.at(i).strDevPath == strDevPath)
            lstPairWaits.removeAt(i);
        else
            ++i;
    }
}

void ImageBurnWnd::GetCurComName(QString strComName)
{
    // A port that a row already holds is that board's console: its banner
    // (a reboot, a stray line) pairs nobody else.
    for (int i = 0; i < kPortRows; ++i) {
        ComClient* pClient = arrClients[static_cast<size_t>(i)];
        if (pClient && !PortRow(i)->text(kColId).isEmpty() && pClient->GetComName() == strComName) {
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
        while (!lstPairWaits.isEmpty()) {
            wait = lstPairWaits.takeFirst();
            if (wait.llDeadlineMs >= llNow) {
                bFound = true;
                break;
            }
            BOOT_LOG(info) << wait.strDevPath.toStdString() << " showed no banner in time; it no longer waits for a console";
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
    if (!pClient || pClient->GetDevPath() != wait.strDevPath) {
        BOOT_LOG(info) << "banner on " << strComName.toStdString() << " refused: row " << (wait.iRow + 1)
                       << " no longer holds " << wait.strDevPath.toStdString();
        return;
    }
    BOOT_LOG(info) << wait.strDevPath.toStdString() << " paired with " << strComName.toStdString();
    pClient->SetComName(strComName);
}

void ImageBurnWnd::UpdateStartStatus(QString strDevPath, int iStatus)
{
    // A board that went away no longer waits for its console. One that timed
    // out still does until its deadline, so that its late banner cannot be
    // taken for the console of a board placed after it.
    if (iStatus == ComClient::START_LOST)
        DropPairWaits(strDevPath);
    {
        std::lock_guard<std::mutex> lock(mtxDev);
        auto it = mapDevs.find(strDevPath);
        if (it == mapDevs.end())
            return;
        it.value() = iStatus;
    }

    const int iRow = FindRow(strDevPath);
    if (iRow >= 0) {
        QTreeWidgetItem* pRow = PortRow(iRow);
        if (iStatus == ComClient::START_LOST) {
            pRow->setIcon(kColPort, QIcon(QStringLiteral(":/style/image/port.ico")));
            pRow->setText(kColReady, QStringLiteral("0"));
            if (!bRunning)
                pRow->setText(kColId, QString());
            std::lock_guard<std::mutex> lock(mtxDev);
            mapDevs.remove(strDevPath);
        } else if (iStatus == ComClient::START_NO_UBOOT) {
            pRow->setIcon(kColPort, QIcon(QStringLiteral(":/style/image/port.ico")));
            pRow->setText(kColReady, QStringLiteral("0"));
        } else if (iStatus == ComClient::START_READY) {
            pRow->setIcon(kColPort, QIcon(QStringLiteral(":/style/image/usb.ico")));
            pRow->setText(kColReady, QStringLiteral("1"));
        }
    }
    hDevStatusEvent.Set();
}

void ImageBurnWnd::GetComChanged(QString strComPath)
{
    emit ComDisConn(strComPath, bRunning);
}

void ImageBurnWnd::GetAllComs(int iComNums, QString strNames)
{
    iComCount = iComNums;
    strComNames = strNames;
    hComStatusEvent.Set();
}

// ----------------------------------------------------------------- workers

void ImageBurnWnd::DevStatusWorker()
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
                if (iStatus == ComClient::START_READY)
                    ++uCount;
        }
        uReadyCount = uCount;
        emit SendDevStatus(DevStatusText(iLanguage, uCount), uCount > 0);
    }
}

void ImageBurnWnd::ComStatusWorker()
{
    for (;;) {
        hComStatusEvent.Wait();
        if (bClosing)
            return;
        const int iCount = iComCount;
        emit SendComStatus(ComStatusText(iLanguage, iCount), iCount > 0);
    }
}

void ImageBurnWnd::ImageCheckWorker()
{
    for (;;) {
        hImageCheckEvent.Wait();
        if (bClosing)
            return;
        bImageCheckOk = false;
        emit SendStartEnable(false);
        const bool bOk = logic.CheckAndStage(logic.ImageSourceFolder(), strImagesFolder, false);
        logic.HandImageInfoToTrackers();
        bImageCheckOk = bOk;
        emit SendStartEnable(bOk && uReadyCount > 0);
        if (logic.IsStartPending())
            emit AutoBurn();
    }
}

// -------------------------------------------------------------- status view

void ImageBurnWnd::UpdateDevsStatus(QString strInfo, bool bFound)
{
    ui->objDevStatus->setText(strInfo);
    ui->objDevStatus->setStyleSheet(StatusStyle(bFound));
    if (!bRunning)
        emit SendStartEnable(bFound && bImageCheckOk);
}

void ImageBurnWnd::UpdateComsStatus(QString strInfo, bool bFound)
{
    ui->objComStatus->setText(strInfo);
    ui->objComStatus->setStyleSheet(StatusStyle(bFound));
}

// ---------------------------------------------------------------- the run

void ImageBurnWnd::BurnBtnClicked()
{
    if (pRemindWnd->IsShowRemind()) {
        // Centred on the main window, inside the screen.
        const QRect rcOwner = window()->frameGeometry();
        pRemindWnd->adjustSize();
        QRect rc(QPoint(0, 0), pRemindWnd->size());
        rc.moveCenter(rcOwner.center());
        if (QScreen* pScreen = window()->screen())
            rc = KeptInside(rc, pScreen->availableGeometry());
        pRemindWnd->move(rc.topLeft());
        pRemindWnd->winId();
        if (QWindow* pHandle = pRemindWnd->windowHandle())
            pHandle->setTransientParent(window()->windowHandle());
        pRemindWnd->show();
        pRemindWnd->raise();
        pRemindWnd->activateWindow();
    } else {
        ConfirmStart();
    }
}

void ImageBurnWnd::ConfirmStart()
{
    if (bRunning)
        return;   // a run is already going: a late automatic start must not restart it
    // A start must never burn a set whose last check failed (the automatic
    // start after a failed re-check would otherwise burn the old staging, or
    // ask for the same failing re-check again and again).
    if (!bImageCheckOk) {
        logic.SetStartPending(false);
        return;
    }
    logic.SetStartPending(true);
    if (!logic.VerifyBeforeStart())
        return;

    ui->objOkDevs->clearContents();
    ui->objOkDevs->setRowCount(0);
    iSuccessNum = 0;
    iFailNum = 0;
    ui->objSuccessNum->setText(QStringLiteral("0"));
    ui->objFailedNum->setText(QStringLiteral("0"));
    ui->objSum->setText(QStringLiteral("0"));
    lstBurnable.clear();
    lstComs.clear();

    for (int i = 0; i < kPortRows; ++i) {
        QTreeWidgetItem* pRow = PortRow(i);
        ComClient* pClient = arrClients[static_cast<size_t>(i)];
        if (!pRow->text(kColId).isEmpty() && pClient && pRow->text(kColReady) == QLatin1String("1")) {
            lstBurnable.append(pRow->text(kColId));
            lstComs.append(pClient->GetComName());
        }
    }
    for (int i = 0; i < kPortRows; ++i) {
        QTreeWidgetItem* pRow = PortRow(i);
        if (!pRow->text(kColId).isEmpty() && arrClients[static_cast<size_t>(i)])
            emit ResetProc(pRow->text(kColId));
    }
    lstRunning = lstBurnable;
    ui->objSum->setText(QString::number(lstBurnable.size()));

    if (!lstBurnable.isEmpty()) {
        bRunning = true;
        ui->StartBurn->setEnabled(false);
        ui->StartBurn->setStyleSheet(kStyleDisabled);
        ui->StartBurn->setText(tr(" 烧写中 "));
        emit SendEdit(false);
        const auto& chip = ImageBurnLogic::ChipTable()[logic.ChipIndex() % ImageBurnLogic::kChipCount];
        recorder.StartRun(lstBurnable, lstComs,
                          {QLatin1String(chip.pszName), logic.ImageSourceFolder(), logic.SetFingerprint()});
        const bool bAutoRst = ui->objCheckAutoRst->isChecked();
        for (int i = 0; i < lstBurnable.size(); ++i) {
            emit WriteDevs(lstComs[i], OPER_BURN, bAutoRst);
            QThread::msleep(5);
        }
        // A board whose command did not go out (its port is no longer
        // monitored) would keep the run open for ever: it fails as with a
        // lost console.
        for (int i = 0; i < kPortRows; ++i) {
            ComClient* pClient = arrClients[static_cast<size_t>(i)];
            if (pClient && lstBurnable.contains(PortRow(i)->text(kColId)))
                pClient->BurnCommandNotTaken();
        }
    }
    logic.SetStartPending(false);
}

void ImageBurnWnd::AddResultRow(const QString& strDevPath, bool bFailed)
{
    QTableWidget* pTable = ui->objOkDevs;
    const int iRow = pTable->rowCount();
    pTable->insertRow(iRow);
    auto* pId = new QTableWidgetItem(strDevPath);
    auto* pResult = new QTableWidgetItem(bFailed ? tr("失败") : tr("成功"));
    pResult->setForeground(bFailed ? QColor(255, 0, 58) : QColor(0, 0, 0));
    pId->setTextAlignment(Qt::AlignCenter);
    pResult->setTextAlignment(Qt::AlignCenter);
    pTable->setItem(iRow, 0, pId);
    pTable->setItem(iRow, 1, pResult);
}

void ImageBurnWnd::UpdateBurnStatus(QString strDevPath, bool bFailed)
{
    if (lstRunning.contains(strDevPath)) {
        AddResultRow(strDevPath, bFailed);
        pRecords->Add(recorder.Finish(strDevPath, bFailed));
        if (bFailed)
            ui->objFailedNum->setText(QString::number(++iFailNum));
        else
            ui->objSuccessNum->setText(QString::number(++iSuccessNum));
        ui->objOkDevs->viewport()->update();
    }
    lstRunning.removeOne(strDevPath);
    if (lstRunning.isEmpty()) {
        ui->StartBurn->setText(tr("启动烧写"));
        ui->StartBurn->setEnabled(true);
        ui->StartBurn->setStyleSheet(kStyleEnabled);
        bRunning = false;
        emit SendEdit(true);
    }
}

// ------------------------------------------------------------------ records

void ImageBurnWnd::GetBurnOutcome(BurnOutcome outcome)
{
    recorder.SetOutcome(outcome);
}

void ImageBurnWnd::ShowRecords()
{
    if (!pRecordsWnd) {
        pRecordsWnd = new RecordsWnd(strToolFolder, this);
        pRecordsWnd->setWindowFlags(pRecordsWnd->windowFlags() | Qt::Window);
    }
    pRecordsWnd->show();
    pRecordsWnd->raise();
    pRecordsWnd->activateWindow();
    pRecordsWnd->Refresh();
}

// --------------------------------------------------------- buttons and page

void ImageBurnWnd::SetStartEnable(bool bEnable)
{
    ui->StartBurn->setEnabled(bEnable);
    ui->StartBurn->setStyleSheet(bEnable ? kStyleEnabled : kStyleDisabled);
}

void ImageBurnWnd::SetPageEditable(bool bEnable)
{
    ui->BtnBrowse->setEnabled(bEnable);
    ui->groupBox_3->setEnabled(bEnable);
    ui->StartBurn->setEnabled(bEnable);
    ui->objChipTypes->setEnabled(bEnable);
}

void ImageBurnWnd::HelpBtnClicked()
{
    ui->groupBox->setVisible(!ui->groupBox->isVisible());
}

void ImageBurnWnd::SetBtnClicked()
{
    ui->groupBox_3->setVisible(!ui->groupBox_3->isVisible());
}

void ImageBurnWnd::UpdateLog(QString strLog, bool bSuccess)
{
    emit SendLog(strLog, bSuccess);
}

void ImageBurnWnd::UpdateImageFiles(QString strPath, bool bIsSocImage)
{
    logic.UpdateImageFiles(strPath, bIsSocImage);
}

void ImageBurnWnd::SetCheckDevinfo(bool bChecked)
{
    logic.SetCheckDevinfo(bChecked);
}

void ImageBurnWnd::BrowseBtnClicked()
{
    const QString strFolder = QFileDialog::getExistingDirectory(
        this, tr("选择文件夹"), ui->objFilePath->text(),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (strFolder.isEmpty())
        return;
    SetImageSourceFolder(strFolder);
    logic.ClearImageInfo();
    hImageCheckEvent.Set();
}

void ImageBurnWnd::ShowImageList()
{
    emit ShowImageLst(ui->objFilePath->text());
    pLstWnd->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    // Its top-right corner at the lower-left corner of the list button, kept
    // inside the screen.
    const QPoint ptButton = ui->objShowList->mapTo(this, QPoint(0, 0));
    QRect rc(mapToGlobal(QPoint(ptButton.x() - pLstWnd->width(), ptButton.y() + ui->objShowList->height())),
             pLstWnd->size());
    if (QScreen* pScreen = window()->screen())
        rc = KeptInside(rc, pScreen->availableGeometry());
    pLstWnd->move(rc.topLeft());
    pLstWnd->winId();
    if (QWindow* pHandle = pLstWnd->windowHandle())
        pHandle->setTransientParent(window()->windowHandle());
    pLstWnd->show();
    pLstWnd->raise();
    pLstWnd->setFocus();
}

void ImageBurnWnd::SetChipType()
{
    const QString strName = sender() ? sender()->objectName() : QString();
    int iChip = -1;
    if (strName == QLatin1String("objVQ7310"))
        iChip = 0;
    else if (strName == QLatin1String("objVQ7330"))
        iChip = 1;
    else if (strName == QLatin1String("objVQ7350"))
        iChip = 2;
    if (iChip < 0 || iChip == logic.ChipIndex())
        return;

    if (uReadyCount > 0) {
        emit SendLog(tr("要切换芯片类型，请先移除ID列存在的设备(Reset/下电)"), false);
        QRadioButton* arrButtons[] = {ui->objVQ7310, ui->objVQ7330, ui->objVQ7350};
        arrButtons[logic.ChipIndex() < 3 ? logic.ChipIndex() : 2]->setChecked(true);
        return;
    }
    logic.ApplyChipType(ui->objVQ7310->isChecked(), ui->objVQ7330->isChecked(), ui->objVQ7350->isChecked());
    pUsbBoot->StopBurn();
    StartUsbService();
}

// ----------------------------------------------------------------- language

void ImageBurnWnd::RetextStatusLabels(const QString& strOldDev, const QString& strOldCom)
{
    const QString strDev = strOldDev.trimmed();
    const QString strCom = strOldCom.trimmed();
    QString strNewDev = strOldDev;
    QString strNewCom = strOldCom;
    if (iLanguage == LANGUAGE_EN) {
        if (strDev.contains(QStringLiteral("未检测到设备")))
            strNewDev = QStringLiteral("  No Devices Found  ");
        else if (strDev.contains(QStringLiteral("个")))
            strNewDev = QStringLiteral(" %1 device(s) found ").arg(uReadyCount.load());
        if (strCom.contains(QStringLiteral("未检测到串口")))
            strNewCom = QStringLiteral("  No COM Found  ");
        else if (strCom.contains(QStringLiteral("个")))
            strNewCom = QStringLiteral("%1 com(s) found").arg(iComCount.load());
    } else {
        if (strDev.contains(QStringLiteral("No Devices Found")))
            strNewDev = QStringLiteral("  未检测到设备  ");
        else if (strDev.contains(QStringLiteral("device(s)")))
            strNewDev = QStringLiteral("检测到设备") + QString::number(uReadyCount.load()) + QStringLiteral("个");
        if (strCom.contains(QStringLiteral("No COM Found")))
            strNewCom = QStringLiteral("  未检测到串口  ");
        else if (strCom.contains(QStringLiteral("com(s)")))
            strNewCom = QStringLiteral("串口 ") + QString::number(iComCount.load()) + QStringLiteral(" 个  ");
    }
    ui->objDevStatus->setText(strNewDev);
    ui->objComStatus->setText(strNewCom);
}

void ImageBurnWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange && ui) {
        iLanguage = GlobalClass::GetInstance()->iLanguage;
        const QString strOldDev = ui->objDevStatus->text();
        const QString strOldCom = ui->objComStatus->text();
        ui->retranslateUi(this);
        // Re-translating resets the counters, the status labels and the tree
        // header; put back what the page state says.
        ui->objDevTree->setHeaderLabels(DevTreeHeaders());
        ui->objSuccessNum->setText(QString::number(iSuccessNum));
        ui->objFailedNum->setText(QString::number(iFailNum));
        ui->objSum->setText(QString::number(lstBurnable.size()));
        if (bRunning)
            ui->StartBurn->setText(tr(" 烧写中 "));
        for (int i = 0; i < ui->objOkDevs->rowCount(); ++i) {
            QTableWidgetItem* pResult = ui->objOkDevs->item(i, 1);
            if (pResult)
                pResult->setText(pResult->foreground().color() == QColor(255, 0, 58) ? tr("失败") : tr("成功"));
        }
        RetextStatusLabels(strOldDev, strOldCom);
    }
    QWidget::changeEvent(event);
}
