#pragma once

#include "burn/ImageBurnLogic.h"
#include "platform/Event.h"
#include "records/RunRecorder.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Ui {
class QImageBurnWnd;
}

class BurnPathRemindWnd;
class ComClient;
class ComMonitor;
class ImageBurnLstWnd;
class QTreeWidgetItem;
class RecordStore;
class RecordsWnd;
class UsbBootBurn;

// The burn page, controller of the whole bench: follows the boards the USB
// boot service finds, pairs each with the COM port of its console, counts the
// ready ones, starts a burn on all of them at once and collects the results
// into the result table and its counters. It restores the operator's choices
// from the settings file and writes them back when it closes.
class ImageBurnWnd : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPortRows = 10;

    // The tool folder is the executable's folder.
    explicit ImageBurnWnd(QWidget* parent = nullptr);
    // A page working in another tool folder (its config/ and images/).
    ImageBurnWnd(const QString& strToolFolder, QWidget* parent);
    ~ImageBurnWnd() override;

    // True while a burn run is in progress.
    bool IsRunning() const;

signals:
    void SendLog(QString strLog, bool bSuccess);
    void SendDevStatus(QString strInfo, bool bFound);
    void SendComStatus(QString strInfo, bool bFound);
    void SendEdit(bool bEdit);
    void SendStartEnable(bool bEnable);
    void ConnDev(QString strDevPath);
    void DevDisConn(QString strDevPath, bool bIsRunning);
    void ComDisConn(QString strComPath, bool bIsRunning);
    void ResetProc(QString strDevPath);
    void WriteDevs(QString strDevPath, int iOperType, bool bAutoRst);
    void ShowImageLst(QString strPath);
    void AutoBurn();

public slots:
    void BrowseBtnClicked();
    void HelpBtnClicked();
    void SetBtnClicked();
    void BurnBtnClicked();
    void UpdateDevsStatus(QString strInfo, bool bFound);
    void UpdateImageFiles(QString strPath, bool bIsSocImage);
    void UpdateConnDev(QString strDevPath);
    void ShowImageList();
    void SetPageEditable(bool bEnable);
    void SetStartEnable(bool bEnable);
    void SetCheckDevinfo(bool bChecked);
    void UpdateComsStatus(QString strInfo, bool bFound);
    void SetChipType();
    void UpdateLog(QString strLog, bool bSuccess);
    void UpdateBurnStatus(QString strDevPath, bool bFailed);
    void UpdateStartStatus(QString strDevPath, int iStatus);
    void ConfirmStart();
    void StartUsbboot();
    void GetComChanged(QString strComPath);
    void GetCurComName(QString strComName);
    void GetAllComs(int iComNums, QString strComNames);
    // Run records: the outcome a tracker reports before its result, and the
    // records window.
    void GetBurnOutcome(BurnOutcome outcome);
    void ShowRecords();

protected:
    void changeEvent(QEvent* event) override;

private:
    void Init();
    void InitResultTable();
    void InitDevTree();
    void LoadSettings();
    void SaveSettings();
    std::string SettingsPath() const;
    QString ResolveDotSlash(const QString& strPath) const;
    QStringList DevTreeHeaders() const;
    void SetImageSourceFolder(const QString& strFolder);
    void RegisterUsbCallbacks();
    void StartUsbService();
    QTreeWidgetItem* PortRow(int i) const;
    int FindRow(const QString& strDevPath) const;
    ComClient* CreateTracker(int iSlot);
    void AddResultRow(const QString& strDevPath, bool bFailed);
    void DropPairWaits(const QString& strDevPath);
    void RetextStatusLabels(const QString& strOldDev, const QString& strOldCom);

    void DevStatusWorker();
    void ComStatusWorker();
    void ImageCheckWorker();

    std::unique_ptr<Ui::QImageBurnWnd> ui;
    ImageBurnLogic logic;

    const QString strToolFolder;
    const QString strImagesFolder;
    QString strSocPath;     // held only to be written back
    quint8 ucMdk = 0;       // held only to be written back

    // Device map: every board the USB boot service opened, with the last
    // start status its tracker reported. Guarded by mtxDev.
    std::mutex mtxDev;
    QMap<QString, int> mapDevs;

    // One tracker per port row, created when the row first gets a board;
    // owned by the device tree (each sits in column 2 of its row).
    std::array<ComClient*, kPortRows> arrClients{};
    // Boards whose serving began and whose console has not been found yet,
    // oldest first: each takes the first "USB U-Boot" banner that comes
    // after it from a port no other row holds. A board that got no row (an
    // eleventh) waits with row -1, so that its banner pairs nobody. Entries
    // leave when paired, when their board goes, when their row takes another
    // board, or at their deadline. Guarded by mtxSlot.
    struct PairWait
    {
        int iRow;
        QString strDevPath;
        qint64 llDeadlineMs;
    };
    std::mutex mtxSlot;
    QList<PairWait> lstPairWaits;

    QStringList lstBurnable;
    QStringList lstComs;
    QStringList lstRunning;

    std::atomic<unsigned> uReadyCount{0};
    std::atomic<int> iComCount{0};
    QString strComNames;
    int iSuccessNum = 0;
    int iFailNum = 0;
    std::atomic<bool> bImageCheckOk{false};
    std::atomic<bool> bRunning{false};
    std::atomic<bool> bClosing{false};
    // The language the workers build their texts in; follows the language
    // setting on the window thread.
    std::atomic<int> iLanguage{0};

    // One record per board of a run, written by the record store's worker.
    std::unique_ptr<RecordStore> pRecords;
    RunRecorder recorder;
    RecordsWnd* pRecordsWnd = nullptr;         // child of the page, made on first use

    std::unique_ptr<ComMonitor> pMonitor;
    std::unique_ptr<UsbBootBurn> pUsbBoot;
    BurnPathRemindWnd* pRemindWnd = nullptr;   // owned by the page, no parent widget
    ImageBurnLstWnd* pLstWnd = nullptr;        // owned by the page, no parent widget

    Event hDevStatusEvent{true, false};
    Event hComStatusEvent{false, false};
    Event hImageCheckEvent{false, false};
    std::thread thDevStatus;
    std::thread thComStatus;
    std::thread thImageCheck;
};
