#pragma once

// Small fixture folders for the image set tests: a temporary tool folder with
// its images folder, and helpers to lay out image sets in it.

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include "serial/ImageItem.h"

#include <unistd.h>

// Readable failure output for item comparisons.
namespace QTest {
template <>
inline char* toString(const ImageItem& item)
{
    return qstrdup(QStringLiteral("{%1, %2, %3}").arg(item.name).arg(item.weight).arg(item.modified).toUtf8().constData());
}
} // namespace QTest

namespace fixture {

inline bool WriteFile(const QString& strPath, const QByteArray& data)
{
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data) == data.size();
}

inline QByteArray ReadFile(const QString& strPath)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

// A file of the given size without writing its bytes (a sparse file).
inline bool MakeSized(const QString& strPath, qint64 size)
{
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.resize(size);
}

inline bool SetModified(const QString& strPath, const QDateTime& when)
{
    QFile f(strPath);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    return f.setFileTime(when, QFileDevice::FileModificationTime);
}

inline QStringList FileNames(const QString& strFolder)
{
    return QDir(strFolder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden
                                         | QDir::System,
                                     QDir::Name);
}

inline bool IsRoot()
{
    return ::geteuid() == 0;
}

// The (text, success) pairs a SendLog spy recorded.
inline QList<QPair<QString, bool>> Messages(const QSignalSpy& spy)
{
    QList<QPair<QString, bool>> out;
    for (const QList<QVariant>& args : spy)
        out.append({args.at(0).toString(), args.at(1).toBool()});
    return out;
}

// A temporary tool folder with an empty images folder.
class ToolFolder
{
public:
    ToolFolder() { QDir().mkpath(Images()); }
    bool IsValid() const { return tmp.isValid(); }
    QString Tool() const { return tmp.path(); }
    QString Images() const { return tmp.path() + QStringLiteral("/images"); }
    QString Staging() const { return Images() + QStringLiteral("/eMMCimg"); }
    // A folder outside the tool folder, for the operator's image sets.
    QString Outside(const QString& strName) const
    {
        const QString p = tmp.path() + QStringLiteral("/operator/") + strName;
        QDir().mkpath(p);
        return p;
    }

private:
    QTemporaryDir tmp;
};

// The standard part list of the tests: header on line 0, devinfo on line 3,
// userdata on line 5 with 4800 MiB.
inline QByteArray StandardPartList()
{
    return "#GPT\n"
           "uboot,0x0,4,\n"
           "kernel, 0x1 , 32 ,\n"
           "devinfo,0x2,1,\n"
           "rootfs,0x3,512,\n"
           "userdata,0x4,4800,\n";
}

// An image set of two small images and a format step in strFolder.
inline void MakeStandardSet(const QString& strFolder)
{
    WriteFile(strFolder + "/emmc_part_list", StandardPartList());
    WriteFile(strFolder + "/emmc_image_list",
              "uboot.subimg,sd1\n"
              "devinfo.subimg,sd3\n"
              "rootfs.subimg,sd4\n"
              "format,sd5\n");
    WriteFile(strFolder + "/uboot.subimg", QByteArray(3000, 'u'));
    WriteFile(strFolder + "/devinfo.subimg", QByteArray(100, 'd'));
    WriteFile(strFolder + "/rootfs.subimg", QByteArray(2 * 1024 * 1024, 'r'));
}

} // namespace fixture
