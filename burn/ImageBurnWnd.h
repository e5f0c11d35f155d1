#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

namespace Ui {
class QImageBurnWnd;
}

class BurnPathRemindWnd;
class BurnRunController;
class ComClient;
class ImageBurnLstWnd;
class QTreeWidgetItem;
class RecordsWnd;

// The burn page: shows the bench that its run controller (BurnRunController)
// drives. It forwards the operator's clicks and choices to the controller and
// keeps its device tree, the row widgets, the result table, the counters, the
// status labels and the dialogs in step with what the controller reports.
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
    // The controller the page shows.
    BurnRunController* Controller() const;

signals:
    void SendLog(QString strLog, bool bSuccess);
    void SendDevStatus(QString strInfo, bool bFound);
    void SendComStatus(QString strInfo, bool bFound);
    void SendEdit(bool bEdit);
    void SendStartEnable(bool bEnable);
    void ShowImageLst(QString strPath);

public slots:
    void BrowseBtnClicked();
    void HelpBtnClicked();
    void SetBtnClicked();
    void BurnBtnClicked();
    void UpdateDevsStatus(QString strInfo, bool bFound);
    void UpdateImageFiles(QString strPath, bool bIsSocImage);
    void ShowImageList();
    void SetPageEditable(bool bEnable);
    void SetStartEnable(bool bEnable);
    void SetCheckDevinfo(bool bChecked);
    void UpdateComsStatus(QString strInfo, bool bFound);
    void SetChipType();
    void UpdateLog(QString strLog, bool bSuccess);
    // Hands a board's result to the controller, as its tracker does.
    void UpdateBurnStatus(QString strDevPath, bool bFailed);
    // The start once the operator has confirmed the image folder.
    void ConfirmStart();
    void StartUsbboot();
    void ShowRecords();

protected:
    void changeEvent(QEvent* event) override;

private:
    void Init();
    void ConnectController();
    void InitResultTable();
    void InitDevTree();
    void ApplyLoadedSettings();
    QStringList DevTreeHeaders() const;
    QTreeWidgetItem* PortRow(int i) const;
    // The widget column 2 of a row shows for its tracker.
    QWidget* MakeRowWidget(ComClient* pTracker);
    void AddResultRow(const QString& strDevPath, bool bFailed);
    void RetextStatusLabels(const QString& strOldDev, const QString& strOldCom);

    // What the controller reports.
    void ShowImageSourceFolder(const QString& strFolder);
    void ShowChipType(int iChipIndex);
    void PlaceTracker(int iRow, ComClient* pTracker);
    void ShowRow(int iRow, const QString& strDevPath, bool bReady);
    void ShowRunPrepared(const QStringList& lstDevPaths);
    void ShowEdit(bool bEdit);
    void ShowResult(const QString& strDevPath, bool bFailed, int iSuccessNum, int iFailNum);

    std::unique_ptr<Ui::QImageBurnWnd> ui;
    std::unique_ptr<BurnRunController> pController;

    RecordsWnd* pRecordsWnd = nullptr;        // child of the page, made on first use
    BurnPathRemindWnd* pRemindWnd = nullptr;  // owned by the page, no parent widget
    ImageBurnLstWnd* pLstWnd = nullptr;       // owned by the page, no parent widget
};
