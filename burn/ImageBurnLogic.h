#pragma once

#include "platform/Event.h"
#include "serial/ImageItem.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// The file side of the burn page: checks and stages the operator's eMMC image
// set and the boot-loader set of the chosen chip type, keeps the weighted
// image item list the device trackers turn into progress, and writes the list
// variants the boards expect before every burn.
//
// All paths use "/" as separator. The tool folder is the executable's folder
// unless one is given; the images folder is tool folder + "/images" and the
// eMMC staging folder is images folder + "/eMMCimg".
//
// Every operator message goes out through SendLog, translated in the context
// "ImageBurnWnd". The checks and copies may run on worker threads; the item
// list and total weight are guarded by a lock and readers take copies.
class ImageBurnLogic : public QObject
{
    Q_OBJECT

public:
    // One selectable chip type: its name, its shipped boot-loader folder below
    // the images folder, the USB product id its boards use in USB-boot mode and
    // the (untranslated) message sent once its set is staged.
    struct ChipType
    {
        const char* pszName;
        const char* pszFolder;
        int iProductId;
        const char* pszMessage;
    };
    static constexpr int kChipCount = 3;
    static constexpr int kVendorId = 0x06CB;
    // Indexed by the chip index 0 VQ7310, 1 VQ7330, 2 VQ7350.
    static const std::array<ChipType, kChipCount>& ChipTable();
    // The eight files a boot-loader set must hold, in the order they are checked.
    static const std::array<const char*, 8>& BootLoaderFiles();

    // Receives a copy of the item list and the total weight; one per device
    // tracker. May be called on a worker thread.
    using ImageInfoReceiver = std::function<void(quint64 ullTotalWeight, const QList<ImageItem>& lstItems)>;

    explicit ImageBurnLogic(const QString& strToolFolder = QString(), QObject* parent = nullptr);
    ~ImageBurnLogic() override;

    QString ToolFolder() const { return strToolFolder; }
    QString ImagesFolder() const { return strImagesFolder; }
    QString StagingFolder() const { return strStagingFolder; }

    // The closing flag: once set, stagings stop at the next file (or block)
    // and the boot-loader worker ends.
    void SetClosing(bool bClosing) { bIsClosing = bClosing; }
    bool IsClosing() const { return bIsClosing; }

    // The device trackers that receive the item list.
    void AddTracker(ImageInfoReceiver fnReceiver);
    void ClearTrackers();
    // Hands every tracker a copy of the item list with the total weight.
    void HandImageInfoToTrackers();
    // The items a board burns with the staged image list as it stands: those
    // of the checked set whose "image,device" line (or format line) is in it,
    // in its order, with their total weight.
    QList<ImageItem> ItemsOfStagedList(qint64* pTotal) const;

    // Copies of the item list and total weight, taken under the lock. Qt's
    // implicitly shared lists and strings count their references atomically,
    // so such a copy may be used on any thread while the original changes.
    void GetImageInfo(qint64& totalWeight, QList<ImageItem>& lstItems) const;
    QList<ImageItem> ImageItems() const;
    qint64 TotalWeight() const;
    // Clears the item list and total (a new image source folder was chosen).
    void ClearImageInfo();
    int ImageFileCount() const { return iImageFileCount; }

    // The image source folder as the page shows it; published by the GUI
    // thread, read by the start re-verification.
    void SetImageSourceFolder(const QString& strFolder);
    QString ImageSourceFolder() const;

    // Whether a burn start is waiting for the image check; the re-verification
    // clears it when the start cannot go on.
    void SetStartPending(bool bPending) { bStartPending = bPending; }
    bool IsStartPending() const { return bStartPending; }
    // How the re-verification wakes the page's image check worker when an
    // image changed after its check.
    void SetImageCheckWaker(std::function<void()> fnWake);

    // The check of an eMMC image folder (bIsSocImage false) or of a
    // boot-loader folder (true). Reports its first failure and returns false.
    bool CheckImageSet(const QString& strPath, bool bIsSocImage);
    // Size in MiB and device name ("sd" + line number) of the userdata
    // partition; 0 and an empty name when there is none.
    int FindUserdataPartition(const QString& strPartList, QString& strDevName) const;
    // Replaces the staging folder strTarget by a flat copy of strSource.
    bool StageImageSet(QString strSource, const QString& strTarget);
    // SHA-256 fingerprint of the set staged last (the hash of the staging
    // folder's SHA256SUMS); empty before a staging succeeded.
    QString SetFingerprint() const;
    // Copies a boot-loader set flat into strTarget, replacing files of the
    // same name and leaving everything else.
    bool StageBootLoaderSet(QString strSource, const QString& strTarget);
    // Check followed by staging, as the check workers run it.
    bool CheckAndStage(const QString& strSource, const QString& strImagesFolder, bool bIsSocImage);
    // Run when a burn starts: the set must still be the one checked; the
    // staged lists are refreshed and their variants written, and the trackers
    // get the item list.
    bool VerifyBeforeStart();

    // Leaves out of the staged image list every line that is not an
    // "image,device" pair or that targets the devinfo partition. False when
    // the list holds lines to drop but could not be rewritten.
    bool DropDevinfoImages(const QString& strPartList, const QString& strImageList);
    // Rewrites the staged part list: "#GPT" header, partition lines only, the
    // last one with the given size.
    bool WriteGptPartList(const QString& strPartList, int iLastSize);

    // Chip type. ApplyChipType takes the first checked of the three chip
    // buttons (none checked keeps the current chip), sets the boot-loader
    // source folder, product id and chip index and wakes the boot-loader
    // check worker.
    void ApplyChipType(bool bVQ7310, bool bVQ7330, bool bVQ7350);
    // Restores the chip index from the settings (0, 1 or 2; others ignored).
    void SetChipIndex(int iChipIndex);
    quint8 ChipIndex() const;
    int ProductId() const;
    int VendorId() const { return kVendorId; }
    QString BootLoaderSourceFolder() const;
    bool IsEraseDevinfo() const { return bEraseDevinfo; }

    // The boot-loader check worker: for each wake-up it checks and stages the
    // chip's set into the images folder and reports the chip on success.
    void StartBootLoaderWorker();
    void WakeBootLoaderCheck();
    // Ends and joins the worker (also done by the destructor).
    void StopBootLoaderWorker();

public slots:
    // Counts the "*.subimg" / "*.subimg.*" files directly in strPath (eMMC
    // folders only).
    void UpdateImageFiles(QString strPath, bool bIsSocImage);
    // The operator's choice whether the devinfo partition is erased.
    void SetCheckDevinfo(bool bChecked);

signals:
    void SendLog(QString strLog, bool bSuccess);

private:
    bool CheckEmmcSet(const QString& strPath);
    bool CheckBootLoaderSet(const QString& strPath);
    bool CopyOne(const QString& strSource, const QString& strTarget);
    bool ReadReleaseManifest(const QString& strFolder, const QStringList& lstFiles,
                             QMap<QString, QByteArray>& mapRelease);
    bool FinishFingerprint(const QString& strTarget, const QStringList& lstNames,
                           const QMap<QString, QByteArray>& mapHashes, const QMap<QString, QByteArray>& mapRelease,
                           bool bWriteManifest);
    bool FingerprintInPlace(const QString& strFolder);
    void SetFingerprint(const QString& strFingerprint);
    // Size, time and content digest of the folder's two list files, as the
    // last check saw them; a start whose lists differ re-checks the set.
    static QByteArray ListState(const QString& strFolder);
    void HandItemsToTrackers(quint64 ullTotal, const QList<ImageItem>& lstItems);
    void AppendItem(const ImageItem& item);
    void BootLoaderWorker();

    const QString strToolFolder;
    const QString strImagesFolder;
    const QString strStagingFolder;

    std::atomic<bool> bIsClosing{false};
    std::atomic<bool> bStartPending{false};
    std::atomic<bool> bEraseDevinfo{false};
    std::atomic<int> iImageFileCount{0};

    mutable std::mutex mtxItems;  // item list and total weight
    QList<ImageItem> lstImageItems;
    qint64 totalWeight = 0;
    QByteArray baCheckedLists;

    mutable std::mutex mtxFingerprint;
    QString strFingerprint;

    mutable std::mutex mtxState;  // source folder, chip state, trackers, waker
    QString strImageSource;
    QString strBootLoaderSource;
    quint8 ucChipIndex = 2;
    int iProductId = 0xB1;
    QList<ImageInfoReceiver> lstTrackers;
    std::function<void()> fnWakeImageCheck;

    Event hBootLoaderEvent{false, false};
    std::atomic<bool> bStopWorker{false};
    std::thread thBootLoader;
};
