#include "burn/ImageBurnLogic.h"

#include "burn/ImageFingerprint.h"
#include "config/ToolPaths.h"
#include "platform/FileCopy.h"
#include "platform/RegularQFile.h"
#include "platform/ThreadName.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

const char* const kContext = "ImageBurnWnd";

const char* const kMsgPathMissing = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC: 镜像路径%1不存在,请重新浏览");
const char* const kMsgPathInvalid = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC: 路径无效,请重新【浏览】路径");
const char* const kMsgImageMissing = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:镜像路径下缺少%1文件");
const char* const kMsgImageTooBig =
    QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:镜像文件%1超过900MB，请拆分/压缩处理后再烧写");
const char* const kMsgStaging = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:正在对镜像文件进行检测，请稍等...");
const char* const kMsgMkdirFailed = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:创建镜像目录失败");
const char* const kMsgCopyFailed = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:拷贝文件%1失败");
const char* const kMsgManifestMismatch =
    QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:镜像文件%1的SHA256SUMS检测不一致，请重新拷贝镜像");
const char* const kMsgManifestMissing = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:SHA256SUMS中的文件%1不存在");
const char* const kMsgManifestBadLine = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:SHA256SUMS第%1行无效");
const char* const kMsgManifestWrite = QT_TRANSLATE_NOOP("ImageBurnWnd", "eMMC:写入SHA256SUMS失败");
const char* const kMsgCheckDone =
    QT_TRANSLATE_NOOP("ImageBurnWnd", "检测完成！eMMC:选择镜像路径%1成功,路径下共有 %2 个镜像文件。");
const char* const kMsgBootLoaderMissing = QT_TRANSLATE_NOOP("ImageBurnWnd", "UBoot路径无效，未包含%1文件");
const char* const kMsgEraseDevinfo =
    QT_TRANSLATE_NOOP("ImageBurnWnd", "选中擦除Devinfo，烧写时会擦除SN,ETH MAC等信息！");
const char* const kMsgKeepDevinfo =
    QT_TRANSLATE_NOOP("ImageBurnWnd", "已取消擦除Devinfo，烧写时不会擦除SN,ETH MAC等信息！");

const char* const kPartList = "emmc_part_list";
const char* const kImageList = "emmc_image_list";
const char* const kTimeFormat = "yyyy-MM-dd hh:mm:ss";

// Largest image the boards take: sizes above 900 whole MiB are refused.
constexpr qint64 kMaxImageMiB = 900;

QString Tr(const char* pszText)
{
    return QCoreApplication::translate(kContext, pszText);
}

// Reads a list file line by line the way text mode does: every line keeps its
// LF, a CR LF ending becomes LF, and a UTF-8 byte order mark in front of the
// first line is dropped.
class ListReader
{
public:
    explicit ListReader(const QString& strPath) : file(strPath) {}

    // Only a regular file is read, and the open never waits: a FIFO in the
    // operator's folder must not hang the check.
    bool Open() { return OpenRegularFile(file, QIODevice::ReadOnly); }
    bool AtEnd() const { return file.atEnd(); }

    // False when a read yields no bytes at all before the end (a read error
    // or a file cut short while it is read).
    bool ReadLine(QByteArray& line)
    {
        line = file.readLine();
        if (line.isEmpty())
            return false;
        if (bFirst) {
            bFirst = false;
            if (line.startsWith("\xEF\xBB\xBF"))
                line.remove(0, 3);
        }
        if (line.endsWith("\r\n")) {
            line.chop(2);
            line.append('\n');
        }
        return true;
    }

    // All remaining lines; false on a read error.
    bool ReadAll(QList<QByteArray>& lines)
    {
        QByteArray line;
        while (!AtEnd()) {
            if (!ReadLine(line))
                return false;
            lines.append(line);
        }
        return true;
    }

private:
    QFile file;
    bool bFirst = true;
};

QStringList SplitFields(const QString& strLine)
{
    return strLine.split(QLatin1Char(','), Qt::KeepEmptyParts);
}

// A partition size in MiB: a decimal integer; anything else, and a negative
// number, counts as 0.
int ParseSize(const QString& strField)
{
    bool bOk = false;
    const int iSize = strField.trimmed().toInt(&bOk, 10);
    return bOk && iSize > 0 ? iSize : 0;
}

// Device name of the first partition line whose trimmed name is strName, with
// its size field; empty when the list has none or cannot be read.
QString FindPartition(const QString& strPartList, const QString& strName, int* pSize)
{
    if (pSize)
        *pSize = 0;
    ListReader reader(strPartList);
    if (!reader.Open())
        return QString();
    QByteArray raw;
    for (int iLine = 0; !reader.AtEnd(); ++iLine) {
        if (!reader.ReadLine(raw))
            break;
        const QStringList fields = SplitFields(QString::fromUtf8(raw));
        if (fields.size() == 4 && fields.at(0).trimmed() == strName) {
            if (pSize)
                *pSize = ParseSize(fields.at(2));
            return QStringLiteral("sd") + QString::number(iLine);
        }
    }
    return QString();
}

// An image named in the list must be a file directly in the image folder: a
// name with a folder part would not be staged with the set.
bool IsPlainFileName(const QString& strName)
{
    return !strName.isEmpty() && !strName.contains(QLatin1Char('/')) && !strName.contains(QLatin1Char('\\')) &&
           !strName.contains(QChar(0));
}

QString ModifiedText(const QFileInfo& info)
{
    return info.lastModified().toString(QLatin1String(kTimeFormat));
}

// Removes a file or a symbolic link (never what a link points to); folders
// are left alone.
void RemoveFileOrLink(const QString& strPath)
{
    const QFileInfo info(strPath);
    if (!info.isSymLink() && !info.exists())
        return;
    if (info.isDir() && !info.isSymLink())
        return;
    if (!info.isSymLink())
        QFile::setPermissions(strPath, QFile::permissions(strPath) | QFileDevice::WriteOwner);
    QFile::remove(strPath);
}

// Removes a folder with its contents. A symbolic link in its place is removed
// itself, so nothing outside is touched through it.
void RemoveTree(const QString& strPath)
{
    const QFileInfo info(strPath);
    if (info.isSymLink() || (info.exists() && !info.isDir())) {
        QFile::remove(strPath);
        return;
    }
    if (info.isDir())
        QDir(strPath).removeRecursively();
}

// Files directly in a folder, non-hidden, by name regardless of case;
// sub-folders are left out.
QFileInfoList FolderFiles(const QString& strFolder)
{
    const QFileInfoList entries =
        QDir(strFolder).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    QFileInfoList files;
    for (const QFileInfo& info : entries) {
        if (!info.isDir() && info.isFile())
            files.append(info);
    }
    return files;
}

bool SameFile(const QString& strA, const QString& strB)
{
    const QString a = QFileInfo(strA).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(strB).canonicalFilePath();
}

// Replaces a staged list's content in one step (a new file renamed into
// place), so a failed write leaves the old list. A symbolic link is not
// written through.
bool ReplaceFile(const QString& strPath, const QByteArray& data)
{
    const QFileInfo info(strPath);
    if (info.isSymLink())
        return false;
    if (info.exists())
        QFile::setPermissions(strPath, QFile::permissions(strPath) | QFileDevice::WriteOwner);
    QSaveFile file(strPath);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(data) != data.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    return file.commit();
}

const std::array<ImageBurnLogic::ChipType, ImageBurnLogic::kChipCount> kChipTable = {{
    {"VQ7310", "/UBoot_SDK/UBoot_VQ7310", 0xB2, QT_TRANSLATE_NOOP("ImageBurnWnd", "选择VQ7310成功")},
    {"VQ7330", "/UBoot_SDK/UBoot_VQ7330", 0xB0, QT_TRANSLATE_NOOP("ImageBurnWnd", "选择VQ7330成功")},
    {"VQ7350", "/UBoot_SDK/UBoot_VQ7350", 0xB1, QT_TRANSLATE_NOOP("ImageBurnWnd", "选择VQ7350成功")},
}};

const std::array<const char*, 8> kBootLoaderFiles = {{
    "gen3_boot_monitor.bin.usb",
    "06_IMAGE",
    "07_IMAGE",
    "gen3_erom.bin.usb",
    "gen3_scs.bin.usb",
    "gen3_scs_param.bin.usb",
    "gen3_sysinit.bin.usb",
    "gen3_uboot.bin.usb",
}};

}  // namespace

const std::array<ImageBurnLogic::ChipType, ImageBurnLogic::kChipCount>& ImageBurnLogic::ChipTable()
{
    return kChipTable;
}

const std::array<const char*, 8>& ImageBurnLogic::BootLoaderFiles()
{
    return kBootLoaderFiles;
}

ImageBurnLogic::ImageBurnLogic(const QString& strFolder, QObject* parent)
    : QObject(parent)
    , strToolFolder(ToolPaths::ToolFolder(strFolder))
    , strImagesFolder(ToolPaths::ImagesFolder(strToolFolder))
    , strStagingFolder(ToolPaths::StagingFolder(strToolFolder))
{}

ImageBurnLogic::~ImageBurnLogic()
{
    StopBootLoaderWorker();
}

// ---------------------------------------------------------------- trackers

void ImageBurnLogic::AddTracker(ImageInfoReceiver fnReceiver)
{
    if (!fnReceiver)
        return;
    std::lock_guard<std::mutex> lock(mtxState);
    lstTrackers.append(std::move(fnReceiver));
}

void ImageBurnLogic::ClearTrackers()
{
    std::lock_guard<std::mutex> lock(mtxState);
    lstTrackers.clear();
}

void ImageBurnLogic::HandImageInfoToTrackers()
{
    qint64 total = 0;
    QList<ImageItem> items;
    GetImageInfo(total, items);
    HandItemsToTrackers(static_cast<quint64>(total), items);
}

// ---------------------------------------------------------------- item list

void ImageBurnLogic::GetImageInfo(qint64& total, QList<ImageItem>& items) const
{
    std::lock_guard<std::mutex> lock(mtxItems);
    total = totalWeight;
    items = lstImageItems;
}

QList<ImageItem> ImageBurnLogic::ImageItems() const
{
    std::lock_guard<std::mutex> lock(mtxItems);
    return lstImageItems;
}

qint64 ImageBurnLogic::TotalWeight() const
{
    std::lock_guard<std::mutex> lock(mtxItems);
    return totalWeight;
}

void ImageBurnLogic::ClearImageInfo()
{
    std::lock_guard<std::mutex> lock(mtxItems);
    lstImageItems.clear();
    totalWeight = 0;
}

void ImageBurnLogic::AppendItem(const ImageItem& item)
{
    std::lock_guard<std::mutex> lock(mtxItems);
    lstImageItems.append(item);
    totalWeight += item.weight;
}

void ImageBurnLogic::SetImageSourceFolder(const QString& strFolder)
{
    std::lock_guard<std::mutex> lock(mtxState);
    strImageSource = strFolder;
}

QString ImageBurnLogic::ImageSourceFolder() const
{
    std::lock_guard<std::mutex> lock(mtxState);
    return strImageSource;
}

void ImageBurnLogic::SetImageCheckWaker(std::function<void()> fnWake)
{
    std::lock_guard<std::mutex> lock(mtxState);
    fnWakeImageCheck = std::move(fnWake);
}

// ---------------------------------------------------------------- checks

void ImageBurnLogic::UpdateImageFiles(QString strPath, bool bIsSocImage)
{
    if (bIsSocImage)
        return;
    if (!QFileInfo(strPath).isDir()) {
        iImageFileCount = 0;
        return;
    }
    const QStringList filters{QStringLiteral("*.subimg"), QStringLiteral("*.subimg.*")};
    int iCount = 0;
    for (const QFileInfo& info : QDir(strPath).entryInfoList(filters, QDir::Files)) {
        if (info.isFile())
            ++iCount;
    }
    iImageFileCount = iCount;
}

bool ImageBurnLogic::CheckImageSet(const QString& strPath, bool bIsSocImage)
{
    return bIsSocImage ? CheckBootLoaderSet(strPath) : CheckEmmcSet(strPath);
}

int ImageBurnLogic::FindUserdataPartition(const QString& strPartList, QString& strDevName) const
{
    int iSize = 0;
    strDevName = FindPartition(strPartList, QStringLiteral("userdata"), &iSize);
    return iSize;
}

bool ImageBurnLogic::CheckEmmcSet(const QString& strPath)
{
    if (!QFileInfo(strPath).isDir()) {
        emit SendLog(Tr(kMsgPathMissing).arg(strPath), false);
        return false;
    }

    QString strUserDev;
    const int iUserSize = FindUserdataPartition(strPath + QLatin1Char('/') + QLatin1String(kPartList), strUserDev);

    const QString strImageList = strPath + QLatin1Char('/') + QLatin1String(kImageList);
    if (!QFileInfo(strImageList).isFile() ||
        !QFileInfo(strPath + QLatin1Char('/') + QLatin1String(kPartList)).isFile()) {
        emit SendLog(Tr(kMsgPathInvalid), false);
        return false;
    }

    ClearImageInfo();

    ListReader reader(strImageList);
    if (!reader.Open()) {
        emit SendLog(Tr(kMsgPathInvalid), false);
        return false;
    }
    QByteArray raw;
    while (!reader.AtEnd()) {
        if (!reader.ReadLine(raw))
            return false;
        const QString strLine = QString::fromUtf8(raw);
        const int iComma = strLine.indexOf(QLatin1Char(','));
        const QString strFirst = iComma < 0 ? strLine : strLine.left(iComma);

        if (strFirst.contains(QLatin1String("subimg"))) {
            const QFileInfo image(strPath + QLatin1Char('/') + strFirst);
            if (!IsPlainFileName(strFirst) || !image.isFile()) {
                emit SendLog(Tr(kMsgImageMissing).arg(strFirst), false);
                return false;
            }
            const qint64 kib = image.size() / 1024;
            const qint64 mib = kib / 1024;
            if (mib > kMaxImageMiB) {
                emit SendLog(Tr(kMsgImageTooBig).arg(strFirst), false);
                return false;
            }
            // Small files (boot loaders and the like) take longer per KiB.
            const qint64 weight = kib >= 1000 ? kib : kib * 50;
            AppendItem(ImageItem{strFirst, weight, ModifiedText(image)});
        } else if (strFirst.contains(QLatin1String("format")) && strLine.contains(strUserDev)) {
            AppendItem(ImageItem{strUserDev, static_cast<qint64>(iUserSize / 24) * 1024, QString()});
        }
    }
    const QByteArray baLists = ListState(strPath);
    std::lock_guard<std::mutex> lock(mtxItems);
    baCheckedLists = baLists;
    return true;
}

QByteArray ImageBurnLogic::ListState(const QString& strFolder)
{
    // Lists are a few lines; anything far larger is not read whole (it is
    // compared by size and time only).
    constexpr qint64 kMaxRead = 4 * 1024 * 1024;
    QByteArray state;
    for (const char* pszList : {kPartList, kImageList}) {
        const QFileInfo info(strFolder + QLatin1Char('/') + QLatin1String(pszList));
        state += QByteArray::number(info.size()) + ' ' + info.lastModified().toString(Qt::ISODateWithMs).toUtf8() + ' ';
        if (!info.isFile() || info.size() > kMaxRead)
            continue;
        QFile file(info.filePath());
        if (file.open(QIODevice::ReadOnly))
            state += QCryptographicHash::hash(file.read(kMaxRead), QCryptographicHash::Sha256).toHex();
        state += '\n';
    }
    return state;
}

bool ImageBurnLogic::CheckBootLoaderSet(const QString& strPath)
{
    for (const char* pszFile : kBootLoaderFiles) {
        if (!QFileInfo(strPath + QLatin1Char('/') + QLatin1String(pszFile)).isFile()) {
            emit SendLog(Tr(kMsgBootLoaderMissing).arg(QLatin1String(pszFile)), false);
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- staging

bool ImageBurnLogic::CopyOne(const QString& strSource, const QString& strTarget)
{
    return CopyFileFast(strSource, strTarget, [this] { return IsClosing(); });
}

bool ImageBurnLogic::StageImageSet(QString strSource, const QString& strTarget)
{
    SetFingerprint(QString());
    if (strSource.endsWith(QLatin1Char('/')))
        strSource.chop(1);
    if (strSource == strTarget)
        return FingerprintInPlace(strTarget);

    // The staging folder is emptied below; make sure that cannot take the
    // operator's files with it.
    const QFileInfo source(strSource);
    if (!source.isDir()) {
        emit SendLog(Tr(kMsgPathMissing).arg(strSource), false);
        return false;
    }
    const QString strCanonSource = source.canonicalFilePath();
    const QString strCanonTarget = QFileInfo(strTarget).canonicalFilePath();
    if (!strCanonTarget.isEmpty()) {
        if (strCanonSource == strCanonTarget)
            return FingerprintInPlace(strTarget);
        if (strCanonSource.startsWith(strCanonTarget + QLatin1Char('/'))) {
            emit SendLog(Tr(kMsgPathInvalid), false);
            return false;
        }
    }

    // A release manifest in the operator's folder: every file it lists must
    // be there before anything is staged; the hashes are compared once the
    // staged copies are hashed.
    QStringList lstFileNames;
    for (const QFileInfo& file : FolderFiles(strSource))
        lstFileNames.append(file.fileName());
    QMap<QString, QByteArray> mapRelease;
    if (!ReadReleaseManifest(strSource, lstFileNames, mapRelease))
        return false;

    emit SendLog(Tr(kMsgStaging), false);

    RemoveTree(strTarget);
    if (!QFileInfo(strTarget).isDir()) {
        QDir().mkdir(QFileInfo(strTarget).absoluteFilePath());
        if (!QFileInfo(strTarget).isDir()) {
            emit SendLog(Tr(kMsgMkdirFailed), false);
            return false;
        }
    }

    // Each staged copy is hashed on a second thread while the next file is
    // copied, so the fingerprint costs little more than the copy.
    fingerprint::PipelinedHasher hasher([this] { return IsClosing(); });
    QStringList lstStaged;
    for (const QFileInfo& file : FolderFiles(strSource)) {
        if (IsClosing())
            return false;
        // The staging folder gets a manifest of its own.
        if (file.fileName() == QLatin1String(fingerprint::ManifestName()))
            continue;
        const QString strDest = strTarget + QLatin1Char('/') + file.fileName();
        RemoveFileOrLink(strDest);
        if (!CopyOne(file.filePath(), strDest)) {
            if (IsClosing())
                return false;
            emit SendLog(Tr(kMsgCopyFailed).arg(file.fileName()), false);
            return false;
        }
        hasher.Add(file.fileName(), strDest);
        lstStaged.append(file.fileName());
    }
    // A folder that went away while it was listed leaves nothing to copy;
    // that is no staged set.
    if (!QFileInfo(strSource).isDir()) {
        emit SendLog(Tr(kMsgPathMissing).arg(strSource), false);
        return false;
    }
    const QMap<QString, QByteArray> mapHashes = hasher.Finish();
    if (IsClosing())
        return false;
    return FinishFingerprint(strTarget, lstStaged, mapHashes, mapRelease, true);
}

QString ImageBurnLogic::SetFingerprint() const
{
    std::lock_guard<std::mutex> lock(mtxFingerprint);
    return strFingerprint;
}

void ImageBurnLogic::SetFingerprint(const QString& strValue)
{
    std::lock_guard<std::mutex> lock(mtxFingerprint);
    strFingerprint = strValue;
}

bool ImageBurnLogic::ReadReleaseManifest(const QString& strFolder, const QStringList& lstFiles,
                                         QMap<QString, QByteArray>& mapRelease)
{
    mapRelease.clear();
    const QString strManifest = strFolder + QLatin1Char('/') + QLatin1String(fingerprint::ManifestName());
    const QFileInfo info(strManifest);
    if (!info.exists() && !info.isSymLink())
        return true;  // no release manifest: nothing to compare against
    QFile file(strManifest);
    // Manifests are a few lines per image; anything far larger is no manifest.
    if (!info.isFile() || info.size() > (4 << 20) || !file.open(QIODevice::ReadOnly)) {
        emit SendLog(Tr(kMsgManifestBadLine).arg(1), false);
        return false;
    }
    const fingerprint::Parsed parsed = fingerprint::ParseManifest(file.read(4 << 20));
    if (parsed.iBadLine > 0) {
        emit SendLog(Tr(kMsgManifestBadLine).arg(parsed.iBadLine), false);
        return false;
    }
    for (const QString& strName : parsed.lstOrder) {
        // Only files directly in the folder are staged; a name with a folder
        // part or a hidden file cannot be part of the set.
        if (strName == QLatin1String(fingerprint::ManifestName()) || !IsPlainFileName(strName) ||
            !lstFiles.contains(strName)) {
            emit SendLog(Tr(kMsgManifestMissing).arg(strName), false);
            return false;
        }
    }
    mapRelease = parsed.mapHashes;
    return true;
}

bool ImageBurnLogic::FinishFingerprint(const QString& strTarget, const QStringList& lstNames,
                                       const QMap<QString, QByteArray>& mapHashes,
                                       const QMap<QString, QByteArray>& mapRelease, bool bWriteManifest)
{
    QList<fingerprint::Entry> entries;
    for (const QString& strName : lstNames) {
        const QByteArray hash = mapHashes.value(strName);
        if (hash.isEmpty()) {
            emit SendLog(Tr(kMsgCopyFailed).arg(strName), false);
            return false;
        }
        entries.append(fingerprint::Entry{strName, hash});
    }
    for (auto it = mapRelease.cbegin(); it != mapRelease.cend(); ++it) {
        if (!mapHashes.contains(it.key())) {
            emit SendLog(Tr(kMsgManifestMissing).arg(it.key()), false);
            return false;
        }
        if (mapHashes.value(it.key()) != it.value()) {
            emit SendLog(Tr(kMsgManifestMismatch).arg(it.key()), false);
            return false;
        }
    }
    const QByteArray manifest = fingerprint::BuildManifest(entries);
    if (bWriteManifest &&
        !ReplaceFile(strTarget + QLatin1Char('/') + QLatin1String(fingerprint::ManifestName()), manifest)) {
        emit SendLog(Tr(kMsgManifestWrite), false);
        return false;
    }
    SetFingerprint(QString::fromLatin1(fingerprint::Sha256Hex(manifest)));
    return true;
}

// The operator's folder is the staging folder itself: nothing is copied, the
// files are hashed where they are. A release manifest there is checked and
// kept, and nothing is written into the folder: the fingerprint is taken
// from the manifest the staging would have written.
bool ImageBurnLogic::FingerprintInPlace(const QString& strFolder)
{
    QStringList lstNames;
    for (const QFileInfo& file : FolderFiles(strFolder)) {
        if (file.fileName() != QLatin1String(fingerprint::ManifestName()))
            lstNames.append(file.fileName());
    }
    QStringList lstAll = lstNames;
    QMap<QString, QByteArray> mapRelease;
    if (!ReadReleaseManifest(strFolder, lstAll, mapRelease))
        return false;
    QMap<QString, QByteArray> mapHashes;
    for (const QString& strName : lstNames) {
        if (IsClosing())
            return false;
        mapHashes.insert(strName,
                         fingerprint::HashFile(strFolder + QLatin1Char('/') + strName, [this] { return IsClosing(); }));
    }
    if (IsClosing())
        return false;
    return FinishFingerprint(strFolder, lstNames, mapHashes, mapRelease, false);
}

bool ImageBurnLogic::StageBootLoaderSet(QString strSource, const QString& strTarget)
{
    if (strSource.endsWith(QLatin1Char('/')))
        strSource.chop(1);
    if (!QFileInfo(strSource).isDir())
        return false;
    // Copying a folder onto itself would delete each file before reading it.
    if (SameFile(strSource, strTarget))
        return true;

    for (const QFileInfo& file : FolderFiles(strSource)) {
        if (IsClosing())
            return false;
        const QString strDest = strTarget + QLatin1Char('/') + file.fileName();
        RemoveFileOrLink(strDest);
        if (!CopyOne(file.filePath(), strDest))
            return false;
    }
    return true;
}

bool ImageBurnLogic::CheckAndStage(const QString& strSource, const QString& strImages, bool bIsSocImage)
{
    if (bIsSocImage) {
        if (!CheckImageSet(strSource, true))
            return false;
        return StageBootLoaderSet(strSource, strImages);
    }

    UpdateImageFiles(strSource, false);
    if (!CheckImageSet(strSource, false))
        return false;
    if (!StageImageSet(strSource, strImages + QStringLiteral("/eMMCimg")))
        return false;
    emit SendLog(Tr(kMsgCheckDone).arg(strSource).arg(ImageFileCount()), true);
    return true;
}

// ---------------------------------------------------------------- start

bool ImageBurnLogic::VerifyBeforeStart()
{
    const QString strFolder = ImageSourceFolder();
    if (!QFileInfo(strFolder).isDir()) {
        emit SendLog(Tr(kMsgPathMissing).arg(strFolder), false);
        SetStartPending(false);
        return false;
    }

    auto wakeRecheck = [this] {
        // Changed since its check: re-check and re-stage; the pending start
        // resumes once that is done.
        std::function<void()> fnWake;
        {
            std::lock_guard<std::mutex> lock(mtxState);
            fnWake = fnWakeImageCheck;
        }
        if (fnWake)
            fnWake();
    };

    for (const ImageItem& item : ImageItems()) {
        if (!item.name.contains(QLatin1String("subimg")))
            continue;
        const QFileInfo image(strFolder + QLatin1Char('/') + item.name);
        if (!IsPlainFileName(item.name) || !image.isFile()) {
            emit SendLog(Tr(kMsgImageMissing).arg(item.name), false);
            SetStartPending(false);
            return false;
        }
        if (ModifiedText(image) != item.modified) {
            wakeRecheck();
            return false;
        }
    }
    // An edited list can name other images (or drop some): it is checked and
    // staged again like a changed image.
    QByteArray baChecked;
    {
        std::lock_guard<std::mutex> lock(mtxItems);
        baChecked = baCheckedLists;
    }
    if (ListState(strFolder) != baChecked) {
        wakeRecheck();
        return false;
    }

    // Return the staged lists to the source's content; the variants below are
    // derived from it afresh at every start.
    for (const char* pszList : {kImageList, kPartList}) {
        const QString strSrc = strFolder + QLatin1Char('/') + QLatin1String(pszList);
        const QString strDst = strStagingFolder + QLatin1Char('/') + QLatin1String(pszList);
        const QFileInfo staged(strDst);
        if (!staged.exists() && !staged.isSymLink())
            continue;
        if (SameFile(strSrc, strDst))
            continue;  // the staging folder is the source itself
        RemoveFileOrLink(strDst);
        if (!CopyFileFast(strSrc, strDst)) {
            // Without its lists the staged set is not the one checked.
            emit SendLog(Tr(kMsgCopyFailed).arg(QLatin1String(pszList)), false);
            SetStartPending(false);
            return false;
        }
        QFile::setPermissions(strDst, QFile::permissions(strDst) | QFileDevice::WriteOwner);
    }

    const QString strStagedPart = strStagingFolder + QLatin1Char('/') + QLatin1String(kPartList);
    const QString strStagedImage = strStagingFolder + QLatin1Char('/') + QLatin1String(kImageList);
    // A list whose devinfo line could not be dropped would erase the board's
    // SN and MAC addresses: no start then.
    if (!IsEraseDevinfo() && !DropDevinfoImages(strStagedPart, strStagedImage)) {
        emit SendLog(Tr(kMsgCopyFailed).arg(QLatin1String(kImageList)), false);
        SetStartPending(false);
        return false;
    }
    if (!WriteGptPartList(strStagedPart, 0)) {
        emit SendLog(Tr(kMsgCopyFailed).arg(QLatin1String(kPartList)), false);
        SetStartPending(false);
        return false;
    }

    // A set staged onto itself has just had its lists rewritten here.
    if (SameFile(strFolder, strStagingFolder)) {
        const QByteArray baLists = ListState(strFolder);
        std::lock_guard<std::mutex> lock(mtxItems);
        baCheckedLists = baLists;
    }

    // The trackers count exactly what the boards will write.
    qint64 total = 0;
    const QList<ImageItem> lstBurn = ItemsOfStagedList(&total);
    HandItemsToTrackers(static_cast<quint64>(total), lstBurn);
    return true;
}

QList<ImageItem> ImageBurnLogic::ItemsOfStagedList(qint64* pTotal) const
{
    QList<ImageItem> lstChecked = ImageItems();
    QList<ImageItem> lstOut;
    qint64 total = 0;
    ListReader reader(strStagingFolder + QLatin1Char('/') + QLatin1String(kImageList));
    QList<QByteArray> lines;
    if (reader.Open() && reader.ReadAll(lines)) {
        for (const QByteArray& raw : lines) {
            QString strLine = QString::fromUtf8(raw);
            if (strLine.endsWith(QLatin1Char('\n')))
                strLine.chop(1);
            const QStringList fields = SplitFields(strLine);
            if (fields.size() != 2)
                continue;  // the boards skip what is not an "image,device" pair
            const bool bImage = fields.at(0).contains(QLatin1String("subimg"));
            for (int i = 0; i < lstChecked.size(); ++i) {
                const ImageItem& item = lstChecked.at(i);
                const bool bMatch = bImage
                                        ? item.name == fields.at(0)
                                        : item.modified.isEmpty() && fields.at(0).contains(QLatin1String("format")) &&
                                              fields.at(1).contains(item.name);
                if (bMatch) {
                    lstOut.append(item);
                    total += item.weight;
                    lstChecked.removeAt(i);
                    break;
                }
            }
        }
    }
    if (pTotal)
        *pTotal = total;
    return lstOut;
}

void ImageBurnLogic::HandItemsToTrackers(quint64 ullTotal, const QList<ImageItem>& lstItems)
{
    QList<ImageInfoReceiver> trackers;
    {
        std::lock_guard<std::mutex> lock(mtxState);
        trackers = lstTrackers;
    }
    for (const ImageInfoReceiver& fn : trackers)
        fn(ullTotal, lstItems);
}

// ---------------------------------------------------------------- variants

bool ImageBurnLogic::DropDevinfoImages(const QString& strPartList, const QString& strImageList)
{
    const QString strDevinfo = FindPartition(strPartList, QStringLiteral("devinfo"), nullptr);
    if (strDevinfo.isEmpty())
        return true;

    ListReader reader(strImageList);
    QList<QByteArray> lines;
    if (!reader.Open())
        return !QFileInfo::exists(strImageList);  // a missing list is not created
    if (!reader.ReadAll(lines))
        return false;  // an unreadable list is left as it is

    QByteArray kept;
    for (const QByteArray& line : lines) {
        const QStringList fields = SplitFields(QString::fromUtf8(line));
        if (fields.size() == 2 && fields.at(1).trimmed() != strDevinfo)
            kept.append(line);
    }
    QByteArray whole;
    for (const QByteArray& line : lines)
        whole.append(line);
    if (kept == whole)
        return true;  // nothing to drop
    return ReplaceFile(strImageList, kept);
}

bool ImageBurnLogic::WriteGptPartList(const QString& strPartList, int iLastSize)
{
    QByteArray content;
    {
        ListReader reader(strPartList);
        QList<QByteArray> read;
        if (reader.Open() && reader.ReadAll(read)) {
            for (const QByteArray& line : read)
                content.append(line);
        }
    }
    QList<QByteArray> lines = content.split('\n');
    while (!lines.isEmpty() && QString::fromUtf8(lines.last()).trimmed().isEmpty())
        lines.removeLast();

    QByteArray out("#GPT\n");
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (SplitFields(QString::fromUtf8(lines.at(i))).size() == 4) {
            out.append(lines.at(i));
            out.append('\n');
        }
    }
    if (!lines.isEmpty()) {
        const QStringList fields = SplitFields(QString::fromUtf8(lines.last()));
        if (fields.size() == 4) {
            out.append(fields.at(0).trimmed().toUtf8());
            out.append("        ,0\t,");
            out.append(QByteArray::number(iLastSize));
            out.append(",\n");
        }
    }
    return ReplaceFile(strPartList, out);
}

void ImageBurnLogic::SetCheckDevinfo(bool bChecked)
{
    bEraseDevinfo = bChecked;
    if (bChecked)
        emit SendLog(Tr(kMsgEraseDevinfo), false);
    else
        emit SendLog(Tr(kMsgKeepDevinfo), true);
}

// ---------------------------------------------------------------- chip type

void ImageBurnLogic::ApplyChipType(bool bVQ7310, bool bVQ7330, bool bVQ7350)
{
    {
        std::lock_guard<std::mutex> lock(mtxState);
        int iIndex = ucChipIndex;
        if (bVQ7310)
            iIndex = 0;
        else if (bVQ7330)
            iIndex = 1;
        else if (bVQ7350)
            iIndex = 2;
        const ChipType& chip = kChipTable[static_cast<size_t>(iIndex)];
        ucChipIndex = static_cast<quint8>(iIndex);
        iProductId = chip.iProductId;
        strBootLoaderSource = strImagesFolder + QLatin1String(chip.pszFolder);
    }
    WakeBootLoaderCheck();
}

void ImageBurnLogic::SetChipIndex(int iChipIndex)
{
    if (iChipIndex < 0 || iChipIndex >= kChipCount)
        return;
    std::lock_guard<std::mutex> lock(mtxState);
    ucChipIndex = static_cast<quint8>(iChipIndex);
    iProductId = kChipTable[static_cast<size_t>(iChipIndex)].iProductId;
}

quint8 ImageBurnLogic::ChipIndex() const
{
    std::lock_guard<std::mutex> lock(mtxState);
    return ucChipIndex;
}

int ImageBurnLogic::ProductId() const
{
    std::lock_guard<std::mutex> lock(mtxState);
    return iProductId;
}

QString ImageBurnLogic::BootLoaderSourceFolder() const
{
    std::lock_guard<std::mutex> lock(mtxState);
    return strBootLoaderSource;
}

// ---------------------------------------------------------------- worker

void ImageBurnLogic::StartBootLoaderWorker()
{
    if (thBootLoader.joinable())
        return;
    bStopWorker = false;
    thBootLoader = std::thread([this] {
        SetCurrentThreadName("boot sets");
        BootLoaderWorker();
    });
}

void ImageBurnLogic::WakeBootLoaderCheck()
{
    hBootLoaderEvent.Set();
}

void ImageBurnLogic::StopBootLoaderWorker()
{
    if (!thBootLoader.joinable())
        return;
    bStopWorker = true;
    hBootLoaderEvent.Set();
    thBootLoader.join();
}

void ImageBurnLogic::BootLoaderWorker()
{
    for (;;) {
        hBootLoaderEvent.Wait();
        if (bStopWorker || IsClosing())
            return;
        QString strSource;
        quint8 ucIndex = 0;
        {
            std::lock_guard<std::mutex> lock(mtxState);
            strSource = strBootLoaderSource;
            ucIndex = ucChipIndex;
        }
        if (strSource.isEmpty())
            continue;
        if (!CheckAndStage(strSource, strImagesFolder, true))
            continue;
        emit SendLog(Tr(kChipTable[ucIndex].pszMessage), true);
    }
}
