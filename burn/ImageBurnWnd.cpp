/*
 * Joins the widgets of the burn page to a BurnRunController, which carries out the run itself.
 * Operator clicks become calls on the controller, and its signals come back to slots that fill the
 * labels, the port tree and the result table. Status texts and the edit state take one more hop
 * through the page's own signals before they reach the widgets. Set-up builds the widgets first,
 * then connects the controller, then loads the settings, so that the loaded values show up through
 * those same connections. A language change rewrites all texts from the controller's counters and
 * from what the widgets still show. On destruction the controller is shut down and released while
 * the widgets still exist.
 */
#include "burn/ImageBurnWnd.h"

#include "burn/BurnPathRemindWnd.h"
#include "burn/BurnRunController.h"
#include "burn/ImageBurnLstWnd.h"
#include "config/GlobalClass.h"
#include "config/Language.h"
#include "config/ToolPaths.h"
#include "records/RecordsWnd.h"
#include "serial/ComClient.h"
#include "serial/ComClientRow.h"

#include "ui_ImageBurnWnd.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTableWidgetItem>
#include <QTreeWidgetItem>
#include <QWindow>

namespace {

// Columns of the port tree. The ready column is hidden and holds "1" or "0" as text.
constexpr int kColPort = 0;
constexpr int kColId = 1;
constexpr int kColTracker = 2;
constexpr int kColReady = 3;

// The fixed background hides the usual greyed look of a disabled button, so code that enables or
// disables the start button also has to switch between these two.
const char* const kStyleEnabled = "background:#54D263;";
const char* const kStyleDisabled = "background:#E0E0E0;";

QString StatusStyle(bool bFound)
{
    // setStyleSheet replaces a label's whole sheet, so the corner radius is repeated with either
    // colour.
    return QStringLiteral("border-radius: 3px;") + (bFound ? "color: #000000" : "color: #FF003A");
}

// The rectangle moved (not resized) so that as much of it as possible lies in
// the area, its top-left corner first.
QRect KeptInside(QRect rc, const QRect& rcArea)
{
    // The right and bottom edges are corrected first and the left and top last, so the top-left
    // corner wins when the rectangle is larger than the area. In an area from 0 to 1919, a 300
    // wide rectangle at 1800 ends at 2099 and moves to 1620. One 2500 wide at 0 is first moved to
    // -580 and then back to 0.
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

}  // namespace

ImageBurnWnd::ImageBurnWnd(QWidget* parent) : ImageBurnWnd(ToolPaths::ToolFolder(), parent) {}

// The controller has to exist before Init runs, because Init connects to it and loads the settings
// through it.
ImageBurnWnd::ImageBurnWnd(const QString& strFolder, QWidget* parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::QImageBurnWnd>())
    , pController(std::make_unique<BurnRunController>(strFolder))
{
    Init();
}

void ImageBurnWnd::Init()
{
    ui->setupUi(this);

    connect(ui->BtnBrowse, &QPushButton::clicked, this, &ImageBurnWnd::BrowseBtnClicked);
    connect(ui->objBtnHelp, &QPushButton::clicked, this, &ImageBurnWnd::HelpBtnClicked);
    connect(ui->objAdvSet, &QPushButton::clicked, this, &ImageBurnWnd::SetBtnClicked);
    connect(ui->StartBurn, &QPushButton::clicked, this, &ImageBurnWnd::BurnBtnClicked);
    connect(ui->objShowList, &QPushButton::clicked, this, &ImageBurnWnd::ShowImageList);
    connect(ui->objCheckDevinfo, &QCheckBox::toggled, this, &ImageBurnWnd::SetCheckDevinfo);
    // The chip buttons report clicked and not toggled: clicked is not emitted by setChecked, so
    // showing a chip type in ShowChipType does not send it back to the controller. All three share
    // one slot, which tells them apart by object name.
    connect(ui->objVQ7310, &QRadioButton::clicked, this, &ImageBurnWnd::SetChipType);
    connect(ui->objVQ7330, &QRadioButton::clicked, this, &ImageBurnWnd::SetChipType);
    connect(ui->objVQ7350, &QRadioButton::clicked, this, &ImageBurnWnd::SetChipType);

    // These connections end in the page's own slots, so whoever emits one of these signals updates
    // the widgets without touching them directly.
    connect(this, &ImageBurnWnd::SendDevStatus, this, &ImageBurnWnd::UpdateDevsStatus);
    connect(this, &ImageBurnWnd::SendComStatus, this, &ImageBurnWnd::UpdateComsStatus);
    connect(this, &ImageBurnWnd::SendEdit, this, &ImageBurnWnd::SetPageEditable);
    connect(this, &ImageBurnWnd::SendStartEnable, this, &ImageBurnWnd::SetStartEnable);

    // The reminder and the file list are windows without a parent widget, so
    // that the application style sheet does not reach them; the page owns
    // them and deletes them with itself. The reminder is a dialog of the main
    // window (its transient child, set when shown): the window manager keeps
    // it above the window it blocks, and only that window is blocked.
    pRemindWnd = new BurnPathRemindWnd(nullptr);
    pRemindWnd->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    pRemindWnd->setWindowModality(Qt::WindowModal);
    pRemindWnd->SetTipMode(false);
    // A burn confirmed in the reminder takes the same way as one started without it: both end in
    // ConfirmStart.
    connect(pRemindWnd, &BurnPathRemindWnd::StartBurn, this, &ImageBurnWnd::ConfirmStart);

    pLstWnd = new ImageBurnLstWnd(nullptr);
    pLstWnd->hide();
    connect(this, &ImageBurnWnd::ShowImageLst, pLstWnd, &ImageBurnLstWnd::ShowLstWnd);
    // QObject emits destroyed from its own destructor, when the members of this class are already
    // gone. The lambda therefore holds copies of the two pointers and must not capture this.
    connect(this, &QObject::destroyed, [pRemind = pRemindWnd, pLst = pLstWnd] {
        delete pRemind;
        delete pLst;
    });

    connect(ui->objBtnRecords, &QPushButton::clicked, this, &ImageBurnWnd::ShowRecords);

    // The connections must be in place before the settings are loaded, otherwise the page would
    // miss the folder and chip type reported during loading.
    ConnectController();
    ApplyLoadedSettings();

    // The start button stays off until SetStartEnable, ShowEdit or SetPageEditable turns it on.
    ui->StartBurn->setEnabled(false);
    // The help button toggles groupBox and the settings button toggles groupBox_3; both begin
    // hidden.
    ui->groupBox->hide();
    ui->groupBox_3->hide();
    ui->objMDKBox->hide();
    ui->StartErase->hide();
    // The path cannot be typed. It changes only through ShowImageSourceFolder, so it shows what
    // the controller reported.
    ui->objFilePath->setEnabled(false);
    ui->objFilePathUboot->setReadOnly(true);
    InitResultTable();
    InitDevTree();
}

ImageBurnWnd::~ImageBurnWnd()
{
    // The controller stops the USB service, writes the settings and ends its
    // workers and trackers before the page's widgets go.
    pController->Shutdown(true);
    // The device settings are copied back to the global object after the shutdown but before the
    // reset, which destroys their source.
    GlobalClass::GetInstance()->vecDevCfg = pController->DeviceSettings();
    // Released here explicitly, so that a signal emitted while the controller is being destroyed
    // still finds the widgets alive.
    pController.reset();
}

bool ImageBurnWnd::IsRunning() const
{
    return pController->IsRunning();
}

BurnRunController* ImageBurnWnd::Controller() const
{
    // The page keeps ownership; the pointer is valid until the page's destructor resets the
    // controller.
    return pController.get();
}

// ------------------------------------------------------------------ set-up

void ImageBurnWnd::ConnectController()
{
    BurnRunController* pCtl = pController.get();
    // Some of these are emitted on the controller's worker threads: the
    // page's own signals then go out on the window thread.
    connect(pCtl, &BurnRunController::SendLog, this, &ImageBurnWnd::SendLog);
    connect(pCtl, &BurnRunController::SendDevStatus, this, &ImageBurnWnd::SendDevStatus);
    connect(pCtl, &BurnRunController::SendComStatus, this, &ImageBurnWnd::SendComStatus);
    connect(pCtl, &BurnRunController::SendStartEnable, this, &ImageBurnWnd::SendStartEnable);
    // Goes to ShowEdit and not straight to the page's SendEdit: ShowEdit sets the start button's
    // caption and colour first and then emits SendEdit, which locks or unlocks the other controls.
    connect(pCtl, &BurnRunController::SendEdit, this, &ImageBurnWnd::ShowEdit);
    connect(pCtl, &BurnRunController::ImageSourceFolderChanged, this, &ImageBurnWnd::ShowImageSourceFolder);
    connect(pCtl, &BurnRunController::ChipTypeChanged, this, &ImageBurnWnd::ShowChipType);
    connect(pCtl, &BurnRunController::TrackerCreated, this, &ImageBurnWnd::PlaceTracker);
    // Passing this as context runs the lambda on the window thread and drops the connection with
    // the page. The third argument is not shown.
    connect(pCtl, &BurnRunController::RowChanged, this,
            [this](int iRow, QString strDevPath, QString, bool bReady) { ShowRow(iRow, strDevPath, bReady); });
    connect(pCtl, &BurnRunController::RunPrepared, this, &ImageBurnWnd::ShowRunPrepared);
    connect(pCtl, &BurnRunController::BoardResult, this,
            [this](QString strDevPath, bool bFailed, BurnOutcome, int iSuccessNum, int iFailNum) {
                ShowResult(strDevPath, bFailed, iSuccessNum, iFailNum);
            });
}

void ImageBurnWnd::ApplyLoadedSettings()
{
    auto global = GlobalClass::GetInstance();
    pController->SetLanguage(global->iLanguage);
    pController->LoadSettings();  // shows the image folder and the chip type
    // Publishes the loaded device settings in the global object; the destructor writes the
    // controller's final state to the same place.
    global->vecDevCfg = pController->DeviceSettings();
    // The box is set before toggled is connected, so the loaded value is not sent back as if the
    // operator had changed it.
    ui->objCheckAutoRst->setChecked(pController->AutoReset());
    connect(ui->objCheckAutoRst, &QCheckBox::toggled, pController.get(), &BurnRunController::SetAutoReset);
}

void ImageBurnWnd::InitResultTable()
{
    ui->objOkDevs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui->objOkDevs->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    ui->objOkDevs->verticalHeader()->hide();
}

void ImageBurnWnd::InitDevTree()
{
    QTreeWidget* pTree = ui->objDevTree;
    // create returns null when the style is not available, and the tree then keeps its current
    // style. setStyle does not take ownership, so the style is made a child of the tree and is
    // deleted with it.
    if (QStyle* pStyle = QStyleFactory::create(QStringLiteral("windows"))) {
        pStyle->setParent(pTree);
        pTree->setStyle(pStyle);
    }
    pTree->setColumnCount(4);
    pTree->setHeaderLabels(DevTreeHeaders());
    pTree->hideColumn(kColReady);
    pTree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    pTree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);

    // PortRow relies on this shape: one top-level item, the hub as its first child, and the ports
    // as children of the hub.
    auto* pComputer = new QTreeWidgetItem(pTree, {QStringLiteral("My Computer")});
    pComputer->setIcon(0, QIcon(QStringLiteral(":/style/image/monitor.ico")));
    auto* pHub = new QTreeWidgetItem(pComputer, {QStringLiteral("RootHub")});
    pHub->setIcon(0, QIcon(QStringLiteral(":/style/image/hub.ico")));
    const QIcon iconPort(QStringLiteral(":/style/image/port.ico"));
    // Labels count from 1 but rows count from 0, so the row the controller calls 0 is shown as
    // Port[1].
    for (int i = 1; i <= kPortRows; ++i) {
        auto* pPort = new QTreeWidgetItem(pHub, {QStringLiteral("Port[%1]").arg(i)});
        pPort->setIcon(kColPort, iconPort);
        pPort->setText(kColReady, QStringLiteral("0"));
    }
    pTree->expandAll();
}

QStringList ImageBurnWnd::DevTreeHeaders() const
{
    // Kept in one place because the header is set at start-up and again after each language
    // change.
    return {tr("设备信息"), QStringLiteral("ID"), tr("烧写信息"), tr("可烧写")};
}

QTreeWidgetItem* ImageBurnWnd::PortRow(int i) const
{
    // Gives null when a level of the tree is missing or i is out of range, since child returns
    // null for an invalid index. Callers must check the result.
    QTreeWidgetItem* pComputer = ui->objDevTree->topLevelItem(0);
    QTreeWidgetItem* pHub = pComputer ? pComputer->child(0) : nullptr;
    return pHub ? pHub->child(i) : nullptr;
}

// ------------------------------------------------ what the controller reports

void ImageBurnWnd::ShowImageSourceFolder(const QString& strFolder)
{
    // The tooltip shows a path that is too long for the field. The field's text is also read back
    // as the start folder for browsing and as the folder to list.
    ui->objFilePath->setText(strFolder);
    ui->objFilePath->setToolTip(strFolder);
}

void ImageBurnWnd::ShowChipType(int iChipIndex)
{
    QRadioButton* arrButtons[] = {ui->objVQ7310, ui->objVQ7330, ui->objVQ7350};
    // An index outside 0 to 2 selects the last button, so -1 or 5 shows VQ7350.
    arrButtons[iChipIndex >= 0 && iChipIndex < 3 ? iChipIndex : 2]->setChecked(true);
}

QWidget* ImageBurnWnd::MakeRowWidget(ComClient* pTracker)
{
    // The tree owns the row; the controller owns the tracker it shows.
    return new ComClientRow(pTracker);
}

void ImageBurnWnd::PlaceTracker(int iRow, ComClient* pTracker)
{
    // The tree takes ownership of the row widget and deletes it when another is set for the same
    // cell. With no such row, no widget is created.
    if (QTreeWidgetItem* pRow = PortRow(iRow))
        ui->objDevTree->setItemWidget(pRow, kColTracker, MakeRowWidget(pTracker));
}

void ImageBurnWnd::ShowRow(int iRow, const QString& strDevPath, bool bReady)
{
    // A row number without a port row is ignored.
    QTreeWidgetItem* pRow = PortRow(iRow);
    if (!pRow)
        return;
    pRow->setText(kColId, strDevPath);
    pRow->setIcon(kColPort,
                  QIcon(bReady ? QStringLiteral(":/style/image/usb.ico") : QStringLiteral(":/style/image/port.ico")));
    pRow->setText(kColReady, bReady ? QStringLiteral("1") : QStringLiteral("0"));
    ui->objDevTree->viewport()->update();
}

void ImageBurnWnd::ShowRunPrepared(const QStringList& lstDevPaths)
{
    // A new run starts with an empty result table and zero counters. The sum is the number of
    // boards taking part, so three device paths show 3.
    ui->objOkDevs->clearContents();
    ui->objOkDevs->setRowCount(0);
    ui->objSuccessNum->setText(QStringLiteral("0"));
    ui->objFailedNum->setText(QStringLiteral("0"));
    ui->objSum->setText(QString::number(lstDevPaths.size()));
}

void ImageBurnWnd::ShowEdit(bool bEdit)
{
    // True means the page may be used again, false that a run is in progress. Caption, enabled
    // state and colour change together.
    if (bEdit) {
        ui->StartBurn->setText(tr("启动烧写"));
        ui->StartBurn->setEnabled(true);
        ui->StartBurn->setStyleSheet(kStyleEnabled);
    } else {
        ui->StartBurn->setEnabled(false);
        ui->StartBurn->setStyleSheet(kStyleDisabled);
        ui->StartBurn->setText(tr(" 烧写中 "));
    }
    // Leads to SetPageEditable, which sets the start button's enabled state again to the same
    // value.
    emit SendEdit(bEdit);
}

void ImageBurnWnd::ShowResult(const QString& strDevPath, bool bFailed, int iSuccessNum, int iFailNum)
{
    // Each result adds one row, but only the counter of its own outcome is rewritten, as the other
    // has not changed. A failure with iFailNum 2 sets the failed label to 2 and leaves the success
    // label alone.
    AddResultRow(strDevPath, bFailed);
    if (bFailed)
        ui->objFailedNum->setText(QString::number(iFailNum));
    else
        ui->objSuccessNum->setText(QString::number(iSuccessNum));
    ui->objOkDevs->viewport()->update();
}

void ImageBurnWnd::AddResultRow(const QString& strDevPath, bool bFailed)
{
    QTableWidget* pTable = ui->objOkDevs;
    const int iRow = pTable->rowCount();
    pTable->insertRow(iRow);
    auto* pId = new QTableWidgetItem(strDevPath);
    auto* pResult = new QTableWidgetItem(bFailed ? tr("失败") : tr("成功"));
    // The text colour also marks the outcome: changeEvent compares it with this exact red to
    // choose the translated word. Change both places together, or failed rows turn into successes
    // on a language change.
    pResult->setForeground(bFailed ? QColor(255, 0, 58) : QColor(0, 0, 0));
    pId->setTextAlignment(Qt::AlignCenter);
    pResult->setTextAlignment(Qt::AlignCenter);
    // The table owns the items from here on.
    pTable->setItem(iRow, 0, pId);
    pTable->setItem(iRow, 1, pResult);
}

// ----------------------------------------------------- forwarded to the run

void ImageBurnWnd::StartUsbboot()
{
    pController->StartUsbboot();
}

void ImageBurnWnd::ConfirmStart()
{
    // Reached from the reminder's StartBurn signal, or directly from BurnBtnClicked when no
    // reminder is to be shown.
    pController->Start();
}

void ImageBurnWnd::UpdateBurnStatus(QString strDevPath, bool bFailed)
{
    pController->UpdateBurnStatus(strDevPath, bFailed);
}

void ImageBurnWnd::UpdateImageFiles(QString strPath, bool bIsSocImage)
{
    pController->Logic().UpdateImageFiles(strPath, bIsSocImage);
}

void ImageBurnWnd::SetCheckDevinfo(bool bChecked)
{
    pController->SetEraseDevinfo(bChecked);
}

void ImageBurnWnd::UpdateLog(QString strLog, bool bSuccess)
{
    emit SendLog(strLog, bSuccess);
}

void ImageBurnWnd::SetChipType()
{
    // sender is only set while a signal is being delivered. Without one the name stays empty, no
    // chip matches and nothing changes. The names compared must equal the object names in the
    // form.
    const QString strName = sender() ? sender()->objectName() : QString();
    int iChip = -1;
    if (strName == QLatin1String("objVQ7310"))
        iChip = 0;
    else if (strName == QLatin1String("objVQ7330"))
        iChip = 1;
    else if (strName == QLatin1String("objVQ7350"))
        iChip = 2;
    if (iChip < 0)
        return;
    // The index follows the order of ImageBurnLogic::ChipTable: 0 VQ7310, 1 VQ7330, 2 VQ7350.
    pController->SetChipType(iChip);
}

// -------------------------------------------------------------- status view

void ImageBurnWnd::UpdateDevsStatus(QString strInfo, bool bFound)
{
    ui->objDevStatus->setText(strInfo);
    ui->objDevStatus->setStyleSheet(StatusStyle(bFound));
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
        // The dialog must have its final size before it is centred, as the position is worked out
        // from that size.
        pRemindWnd->adjustSize();
        QRect rc(QPoint(0, 0), pRemindWnd->size());
        rc.moveCenter(rcOwner.center());
        if (QScreen* pScreen = window()->screen())
            rc = KeptInside(rc, pScreen->availableGeometry());
        pRemindWnd->move(rc.topLeft());
        // windowHandle is null until the native window exists. Asking for winId creates it, so the
        // transient parent can be set before the dialog is shown.
        pRemindWnd->winId();
        if (QWindow* pHandle = pRemindWnd->windowHandle())
            pHandle->setTransientParent(window()->windowHandle());
        // show returns at once; the burn begins later, when the dialog emits StartBurn.
        pRemindWnd->show();
        pRemindWnd->raise();
        pRemindWnd->activateWindow();
    } else {
        ConfirmStart();
    }
}

// ------------------------------------------------------------------ records

void ImageBurnWnd::ShowRecords()
{
    // Created on first use and kept afterwards. As a child of the page it is deleted with it, and
    // the Qt::Window flag makes it a separate window in spite of its parent.
    if (!pRecordsWnd) {
        pRecordsWnd = new RecordsWnd(pController->ToolFolder(), this);
        pRecordsWnd->setWindowFlags(pRecordsWnd->windowFlags() | Qt::Window);
    }
    pRecordsWnd->show();
    pRecordsWnd->raise();
    pRecordsWnd->activateWindow();
    // The window is reused, so its content is refreshed each time it is opened.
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
    // Only the enabled state is set here; the start button's colour and caption were already set
    // by ShowEdit.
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

void ImageBurnWnd::BrowseBtnClicked()
{
    // The dialog opens at the folder shown now and returns an empty string when cancelled, which
    // leaves everything as it was.
    const QString strFolder = QFileDialog::getExistingDirectory(
        this, tr("选择文件夹"), ui->objFilePath->text(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (strFolder.isEmpty())
        return;
    // The path field is not written here; it follows when the controller emits
    // ImageSourceFolderChanged.
    pController->SetImageSourceFolder(strFolder);
}

void ImageBurnWnd::ShowImageList()
{
    // Both windows live on the same thread, so the list is filled before this call returns. It is
    // read from the folder anew on each click.
    emit ShowImageLst(ui->objFilePath->text());
    // setWindowFlags hides the window, so it has to come before the show below.
    pLstWnd->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    // Its top-right corner at the lower-left corner of the list button, kept
    // inside the screen.
    const QPoint ptButton = ui->objShowList->mapTo(this, QPoint(0, 0));
    // With the button at (500, 100), 30 high, and a list 300 wide, the list starts at (200, 130)
    // in page coordinates, which are then mapped to the screen.
    QRect rc(mapToGlobal(QPoint(ptButton.x() - pLstWnd->width(), ptButton.y() + ui->objShowList->height())),
             pLstWnd->size());
    if (QScreen* pScreen = window()->screen())
        rc = KeptInside(rc, pScreen->availableGeometry());
    pLstWnd->move(rc.topLeft());
    // As with the reminder, this creates the native window so that windowHandle is available
    // before showing.
    pLstWnd->winId();
    if (QWindow* pHandle = pLstWnd->windowHandle())
        pHandle->setTransientParent(window()->windowHandle());
    pLstWnd->show();
    pLstWnd->raise();
    pLstWnd->setFocus();
}

// ----------------------------------------------------------------- language

void ImageBurnWnd::RetextStatusLabels(const QString& strOldDev, const QString& strOldCom)
{
    // The labels hold only text, so their state is recognised from the wording in the other
    // language. Text that matches nothing, including text already in the new language, is kept as
    // it is.
    const QString strDev = strOldDev.trimmed();
    const QString strCom = strOldCom.trimmed();
    // The numbers come from the controller as it stands now and are not parsed from the old text.
    // With three ready boards, "检测到设备3个" becomes " 3 device(s) found ".
    const unsigned uReady = pController->ReadyCount();
    const int iComs = pController->ComCount();
    QString strNewDev = strOldDev;
    QString strNewCom = strOldCom;
    // Every language other than English takes the Chinese branch.
    if (pController->Language() == LANGUAGE_EN) {
        if (strDev.contains(QStringLiteral("未检测到设备")))
            strNewDev = QStringLiteral("  No Devices Found  ");
        else if (strDev.contains(QStringLiteral("个")))
            strNewDev = QStringLiteral(" %1 device(s) found ").arg(uReady);
        if (strCom.contains(QStringLiteral("未检测到串口")))
            strNewCom = QStringLiteral("  No COM Found  ");
        else if (strCom.contains(QStringLiteral("个")))
            strNewCom = QStringLiteral("%1 com(s) found").arg(iComs);
    } else {
        if (strDev.contains(QStringLiteral("No Devices Found")))
            strNewDev = QStringLiteral("  未检测到设备  ");
        else if (strDev.contains(QStringLiteral("device(s)")))
            strNewDev = QStringLiteral("检测到设备") + QString::number(uReady) + QStringLiteral("个");
        if (strCom.contains(QStringLiteral("No COM Found")))
            strNewCom = QStringLiteral("  未检测到串口  ");
        else if (strCom.contains(QStringLiteral("com(s)")))
            strNewCom = QStringLiteral("串口 ") + QString::number(iComs) + QStringLiteral(" 个  ");
    }
    ui->objDevStatus->setText(strNewDev);
    ui->objComStatus->setText(strNewCom);
}

void ImageBurnWnd::changeEvent(QEvent* event)
{
    // The pointers are checked because the controller can already have been released when an event
    // arrives.
    if (event->type() == QEvent::LanguageChange && ui && pController) {
        pController->SetLanguage(GlobalClass::GetInstance()->iLanguage);
        // The status texts must be saved before retranslateUi overwrites them, as
        // RetextStatusLabels works from the old wording.
        const QString strOldDev = ui->objDevStatus->text();
        const QString strOldCom = ui->objComStatus->text();
        ui->retranslateUi(this);
        // Re-translating resets the counters, the status labels and the tree
        // header; put back what the run state says.
        ui->objDevTree->setHeaderLabels(DevTreeHeaders());
        ui->objSuccessNum->setText(QString::number(pController->SuccessCount()));
        ui->objFailedNum->setText(QString::number(pController->FailCount()));
        ui->objSum->setText(QString::number(pController->RunBoards().size()));
        if (pController->IsRunning())
            ui->StartBurn->setText(tr(" 烧写中 "));
        for (int i = 0; i < ui->objOkDevs->rowCount(); ++i) {
            // item returns null for an empty cell. The outcome is read from the text colour set in
            // AddResultRow, because the old word depends on the language.
            QTableWidgetItem* pResult = ui->objOkDevs->item(i, 1);
            if (pResult)
                pResult->setText(pResult->foreground().color() == QColor(255, 0, 58) ? tr("失败") : tr("成功"));
        }
        RetextStatusLabels(strOldDev, strOldCom);
    }
    // The base class gets every change event, including the language change handled above.
    QWidget::changeEvent(event);
}
