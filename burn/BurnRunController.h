#pragma once

#include "burn/ImageBurnLogic.h"
#include "config/DevCfg.h"
#include "platform/Event.h"
#include "records/RunRecorder.h"
#include "serial/BurnOutcome.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ComClient;
class ComMonitor;
class RecordStore;
class UsbBootBurn;

// The run controller of the bench, with no window of its own: it owns the USB
// boot service, the COM port monitor, one burn tracker per port row, the run
// records and the check workers, and holds every rule of a burn run — which
// board sits in which row, which console belongs to which board, how many
// boards are ready, when a start may go and what it sends, how results and
// counters add up, and which choices are written back to the settings file.
//
// A front end (the burn page, or a run without a window) calls the methods
// below and shows what the signals report. The controller needs a Qt event
// loop on the thread it lives on; it creates no widget of its own.
//
// Threads: every method is called on the controller's thread. Signals are
// emitted on that thread too, except SendLog, SendStartEnable and
// ImageCheckFinished, which the USB service, the check workers and the
// record store may emit on their own threads (connect to them with a
// receiver object, so that they arrive queued), and the internal hand-over
// signals at the end of the list.
//
// Operator texts are translated in the context "ImageBurnWnd".
class BurnRunController : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPortRows = 10;

    // Start status codes a tracker reports (SendDevStartStatus).
    enum
    {
        START_NONE = 0,      // opened, nothing reported yet
        START_NO_UBOOT = 1,  // did not come up in time: re-enter USB-boot mode
        START_READY = 2,     // at the USB U-Boot prompt, ready to burn
        START_LOST = 6,      // board or console gone
    };

    // The tool folder holds config/InitPara.xml and images/. Builds the
    // monitor and the USB boot service (neither started: StartUsbboot), opens
    // the run records and starts the workers.
    explicit BurnRunController(const QString& strToolFolder, QObject* parent = nullptr);
    // Shutdown(false) when it has not been called.
    ~BurnRunController() override;
    BurnRunController(const BurnRunController&) = delete;
    BurnRunController& operator=(const BurnRunController&) = delete;

    QString ToolFolder() const;
    QString ImagesFolder() const;

    // ---- settings (tool folder + "/config/InitPara.xml", first device record)

    // Reads the settings: the image source folder ("./" resolved against the
    // tool folder; ImageSourceFolderChanged), the chip type (0, 1 or 2; other
    // values keep VQ7350), the auto reset choice; socpath and mdk are kept
    // to be written back. No usable record: the defaults.
    void LoadSettings();
    // Writes the choices back into the first device record and writes the
    // whole settings file.
    void SaveSettings();
    // The device records as last read (with the defaults when there was none).
    std::vector<DevCfg> DeviceSettings() const;

    // The language of the status texts (LANGUAGE_EN 1 English, any other
    // value Chinese); follows the language setting.
    void SetLanguage(int iLanguage);
    int Language() const;

    // ---- choices

    QString ImageSourceFolder() const;
    // A newly chosen eMMC image folder: the item list is cleared and the
    // image check worker checks and stages it; ImageCheckFinished tells the
    // result (its messages go through SendLog). Before StartUsbboot the
    // folder is only taken (StartUsbboot checks it).
    void SetImageSourceFolder(const QString& strFolder);
    bool IsImageCheckOk() const;

    // 0 VQ7310, 1 VQ7330, 2 VQ7350.
    int ChipIndex() const;
    // Switches the chip type: stages its boot-loader set and restarts the
    // USB boot service for its product id. Refused while a board is ready
    // (message through SendLog, ChipTypeChanged with the kept chip): false.
    // The current chip, or an index out of range, changes nothing (true for
    // the current chip, false otherwise). Before StartUsbboot the chip is
    // only taken (StartUsbboot applies it).
    bool SetChipType(int iChipIndex);

    // Whether a board that burned successfully is reset out of USB-boot mode.
    void SetAutoReset(bool bAutoReset);
    bool AutoReset() const;
    // Whether the devinfo partition is erased (left out of the staged list).
    void SetEraseDevinfo(bool bErase);
    bool EraseDevinfo() const;

    // ---- the bench

    // Once, when the front end is up: checks the image set (and has it
    // staged when it passes; ImageCheckFinished(false) at once when the
    // check fails), applies the chip type, starts the USB boot service and
    // the COM port monitor. Later calls do nothing.
    void StartUsbboot();

    unsigned ReadyCount() const;  // boards in the device map at status 2
    int ComCount() const;         // serial ports last counted
    bool IsRunning() const;
    bool IsStartPending() const;

    // A port row: the board that holds it (empty: free), whether it is ready
    // to burn, and its tracker (null until the row first got a board).
    QString RowDevPath(int iRow) const;
    bool RowReady(int iRow) const;
    ComClient* Tracker(int iRow) const;
    // The row that holds the board, or -1.
    int RowOf(const QString& strDevPath) const;

    // The boards of the run started last (also after it ended), their COM
    // names, those that have not reported yet, and the counters.
    QStringList RunBoards() const;
    QStringList RunComs() const;
    QStringList RunningBoards() const;
    int SuccessCount() const;
    int FailCount() const;

    // The file side: image and boot-loader checks, item list, list variants.
    ImageBurnLogic& Logic();
    // The run records of this tool folder.
    RecordStore* Records() const;

    // Ends the controller: stops the USB boot service, writes the settings
    // when asked, stops and joins the workers, ends the trackers, the monitor
    // and the record store. Nothing is emitted afterwards. Called once; the
    // destructor calls it (without writing the settings) when it was not.
    void Shutdown(bool bSaveSettings);

public slots:
    // A burn on every ready board, as the Start button does once the operator
    // has confirmed the image folder. A start whose set changed since its
    // check has it re-checked first and goes on by itself afterwards (start
    // pending). No ready board: the results are cleared and nothing starts.
    void Start();
    // Ends the run now, as quitting the tool does: every board of the run that
    // has not reported is counted failed (reason "quit") with its record, and
    // the run ends. Nothing happens outside a run.
    void Quit();

    // What the trackers report; public so that a front end may replay a
    // result (a result from a board outside the run adds nothing).
    void UpdateBurnStatus(QString strDevPath, bool bFailed);
    void UpdateStartStatus(QString strDevPath, int iStatus);
    void GetBurnOutcome(BurnOutcome outcome);
    void UpdateLog(QString strLog, bool bSuccess);

signals:
    // An operator message (red and opens the log pane when bSuccess is false).
    void SendLog(QString strLog, bool bSuccess);
    // The ready count's text in the language set, and whether it is above 0.
    void SendDevStatus(QString strInfo, bool bFound);
    // The COM count's text, and whether it is above 0.
    void SendComStatus(QString strInfo, bool bFound);
    // Whether a start may be offered now.
    void SendStartEnable(bool bEnable);
    // False when a run starts, true when it ends (the front end is editable).
    void SendEdit(bool bEdit);

    void ImageSourceFolderChanged(QString strFolder);
    // The result of each check (and staging) of the image set.
    void ImageCheckFinished(bool bOk);
    // The chip type in force after a switch or a refused one.
    void ChipTypeChanged(int iChipIndex);

    // A row's tracker was created; it lives as long as the controller.
    void TrackerCreated(int iRow, ComClient* pTracker);
    // A row changed: the board that holds it (empty: free), its console
    // port (empty: not paired yet) and whether it is ready to burn.
    void RowChanged(int iRow, QString strDevPath, QString strComName, bool bReady);
    // What a board's tracker reported at start-up (START_* codes).
    void BoardStartStatus(int iRow, QString strDevPath, int iStatus);
    // A board's burn state (ComClient::STATE_*) and percentage.
    void BoardProgress(int iRow, QString strDevPath, int iState, float fPercent);

    // A start passed its checks: the results are cleared; lstDevPaths are
    // the boards that will burn (possibly none).
    void RunPrepared(QStringList lstDevPaths);
    // A run started on these boards (their COM names in the same order).
    void RunStarted(QStringList lstDevPaths, QStringList lstComs);
    // A board of the run reported its result; the counters after it.
    void BoardResult(QString strDevPath, bool bFailed, BurnOutcome outcome, int iSuccessNum, int iFailNum);
    // The run ended: every board of it has reported.
    void RunFinished(int iSuccessNum, int iFailNum);
    // A board's automatic reset after its success has ended: it was seen to
    // leave U-Boot, or it did not after the last try.
    void BoardResetEnded(QString strDevPath, bool bLeftUBoot);

    // Internal: the USB service and the workers hand over to the controller's
    // thread, and the controller talks to its trackers and its monitor.
    // ConnDev, DevDisConn, AutoBurn and the two *Counted signals are emitted
    // on other threads.
    void ConnDev(QString strDevPath);
    void DevDisConn(QString strDevPath, bool bIsRunning);
    void ComDisConn(QString strComPath, bool bIsRunning);
    void ResetProc(QString strDevPath);
    void WriteDevs(QString strDevPath, int iOperType, bool bAutoRst);
    void AutoBurn();
    void DevStatusCounted(QString strInfo, bool bFound);
    void ComStatusCounted(QString strInfo, bool bFound);

private slots:
    void UpdateConnDev(QString strDevPath);
    void GetComChanged(QString strComPath);
    void GetCurComName(QString strComName);
    void GetAllComs(int iComNums, QString strComNames);
    void OnDevStatusCounted(QString strInfo, bool bFound);
    void OnComStatusCounted(QString strInfo, bool bFound);

private:
    std::string SettingsPath() const;
    QString ResolveDotSlash(const QString& strPath) const;
    void RegisterUsbCallbacks();
    void StartUsbService();
    // Makes the tracker of a row; the one place trackers are created.
    ComClient* NewTracker();
    ComClient* CreateTracker(int iSlot);
    void EmitRow(int iRow);
    void DropPairWaits(const QString& strDevPath);
    void FinishBoard(const QString& strDevPath, bool bFailed);

    void DevStatusWorker();
    void ComStatusWorker();
    void ImageCheckWorker();

    ImageBurnLogic logic;
    const QString strToolFolder;
    const QString strImagesFolder;

    std::vector<DevCfg> vecDevCfg;
    QString strSocPath;  // held only to be written back
    quint8 ucMdk = 0;    // held only to be written back
    std::atomic<bool> bAutoRst{false};

    // Device map: every board the USB boot service opened, with the last
    // start status its tracker reported. Guarded by mtxDev.
    mutable std::mutex mtxDev;
    QMap<QString, int> mapDevs;

    // The port rows: the board that holds each, whether it is ready, and its
    // tracker (created when the row first gets a board).
    std::array<QString, kPortRows> arrRowDev{};
    std::array<bool, kPortRows> arrRowReady{};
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
    // The outcome each tracker reported last, handed on with its result.
    QHash<QString, BurnOutcome> mapOutcome;

    std::atomic<unsigned> uReadyCount{0};
    std::atomic<int> iComCount{0};
    int iSuccessNum = 0;
    int iFailNum = 0;
    std::atomic<bool> bImageCheckOk{false};
    std::atomic<bool> bRunning{false};
    std::atomic<bool> bClosing{false};
    bool bShutDown = false;
    bool bStarted = false;  // StartUsbboot has run
    std::atomic<int> iLanguage{0};

    std::unique_ptr<RecordStore> pRecords;
    RunRecorder recorder;

    std::unique_ptr<ComMonitor> pMonitor;
    std::unique_ptr<UsbBootBurn> pUsbBoot;

    Event hDevStatusEvent{true, false};
    Event hComStatusEvent{false, false};
    Event hImageCheckEvent{false, false};
    std::thread thDevStatus;
    std::thread thComStatus;
    std::thread thImageCheck;
};
