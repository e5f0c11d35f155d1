// Staging and check timings, run by hand:
//
//   bench_images_staging [--dir <folder>] [--rounds <n>] [--sync]
//
// 1. Staging: a 2 GiB eMMC set of eight images is staged with the tool's
//    staging copy and copied with cp into a folder next to it, on the same
//    disk, alternately, <n> rounds each; the median times and their ratio are
//    printed side by side. Dirty pages are flushed before each run; with
//    --sync the flush after the copy is timed too.
//    The staging includes the set's fingerprint (SHA-256 of every staged
//    file, hashed while the next file is copied); it is also set against cp
//    followed by sha256sum of the copied files, the same work done by the
//    standard tools one after the other.
// 2. Check: a set of 200 images (sparse files up to 800 MiB) is checked; the
//    median time and the bytes the check read (from /proc/self/io) show that
//    it reads the two lists and no image.
//
// The work folder (default: a new folder in the current directory) is removed
// at the end.

#include "burn/ImageBurnLogic.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kImages = 8;
constexpr qint64 kImageSize = qint64(256) * 1024 * 1024;  // 8 x 256 MiB = 2 GiB
constexpr int kCheckImages = 200;

bool WriteDense(const QString& strPath, qint64 size, quint32 seed)
{
    QFile f(strPath);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    std::vector<quint64> block(1 << 17);  // 1 MiB
    quint64 x = 0x9E3779B97F4A7C15ull ^ seed;
    for (qint64 done = 0; done < size; done += 1 << 20) {
        for (quint64& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        if (f.write(reinterpret_cast<const char*>(block.data()), 1 << 20) != (1 << 20))
            return false;
    }
    return true;
}

bool WriteText(const QString& strPath, const QByteArray& data)
{
    QFile f(strPath);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

qint64 ReadChars()
{
    QFile f(QStringLiteral("/proc/self/io"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString strBase = QDir::currentPath();
    int iRounds = 3;
    bool bSync = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--dir" && i + 1 < args.size())
            strBase = args[++i];
        else if (args[i] == "--rounds" && i + 1 < args.size())
            iRounds = std::max(1, args[++i].toInt());
        else if (args[i] == "--sync")
            bSync = true;
        else {
            std::fprintf(stderr, "usage: %s [--dir <folder>] [--rounds <n>] [--sync]\n", argv[0]);
            return 2;
        }
    }

    QTemporaryDir work(strBase + "/bench-images-XXXXXX");
    if (!work.isValid()) {
        std::fprintf(stderr, "cannot create a work folder in %s\n", qPrintable(strBase));
        return 1;
    }
    const QString tool = work.path() + "/tool";
    const QString images = tool + "/images";
    const QString set = work.path() + "/set";
    const QString cpTarget = work.path() + "/cp";
    QDir().mkpath(images);
    QDir().mkpath(set);

    // ---- staging of a 2 GiB set
    std::printf("preparing %d images of %lld MiB in %s ...\n", kImages, kImageSize >> 20, qPrintable(set));
    QByteArray imageList;
    QByteArray partList = "#GPT\n";
    for (int i = 0; i < kImages; ++i) {
        const QString name = QStringLiteral("part%1.subimg").arg(i);
        if (!WriteDense(set + "/" + name, kImageSize, static_cast<quint32>(i))) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            return 1;
        }
        partList += "p" + QByteArray::number(i) + ",0x0,300,\n";
        imageList += name.toUtf8() + ",sd" + QByteArray::number(i + 1) + "\n";
    }
    WriteText(set + "/emmc_part_list", partList);
    WriteText(set + "/emmc_image_list", imageList);
    ::sync();

    ImageBurnLogic logic(tool);
    std::vector<double> tStage, tCp, tCpSum;
    auto runCp = [&]() -> bool {
        QDir(cpTarget).removeRecursively();
        QDir().mkpath(cpTarget);
        ::sync();
        QElapsedTimer t;
        t.start();
        const int rc = QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), set + "/.", cpTarget});
        if (bSync)
            ::sync();
        tCp.push_back(t.nsecsElapsed() / 1e9);
        QStringList files = QDir(cpTarget).entryList(QDir::Files, QDir::Name);
        QProcess sum;
        sum.setWorkingDirectory(cpTarget);
        sum.setStandardOutputFile(QProcess::nullDevice());
        sum.start(QStringLiteral("sha256sum"), files);
        const bool bSum = sum.waitForFinished(-1) && sum.exitCode() == 0;
        tCpSum.push_back(t.nsecsElapsed() / 1e9);
        QDir(cpTarget).removeRecursively();
        return rc == 0 && bSum;
    };
    auto runStage = [&]() -> bool {
        QDir(logic.StagingFolder()).removeRecursively();
        ::sync();
        QElapsedTimer t;
        t.start();
        const bool ok = logic.StageImageSet(set, logic.StagingFolder()) && !logic.SetFingerprint().isEmpty();
        if (bSync)
            ::sync();
        tStage.push_back(t.nsecsElapsed() / 1e9);
        QDir(logic.StagingFolder()).removeRecursively();
        return ok;
    };
    // Alternate which goes first, so neither always follows the other's
    // clean-up.
    for (int r = 0; r < iRounds; ++r) {
        const bool ok = (r % 2 == 0) ? (runCp() && runStage()) : (runStage() && runCp());
        if (!ok) {
            std::fprintf(stderr, "copy failed\n");
            return 1;
        }
        std::printf("round %d: cp %.3f s   cp+sha256sum %.3f s   staging+fingerprint %.3f s\n", r + 1, tCp.back(),
                    tCpSum.back(), tStage.back());
    }
    const double mCp = Median(tCp), mStage = Median(tStage), mCpSum = Median(tCpSum);
    std::printf("\nstaging 2 GiB (8 images), median of %d%s:\n", iRounds, bSync ? ", flush included" : "");
    std::printf("  %-10s %8.3f s  %8.0f MiB/s\n", "cp", mCp, 2048 / mCp);
    std::printf("  %-10s %8.3f s  %8.0f MiB/s\n", "staging", mStage, 2048 / mStage);
    std::printf("  %-10s %8.3f s\n", "cp+sha256sum", mCpSum);
    std::printf("  ratio staging/cp = %.3f\n", mStage / mCp);
    std::printf("  ratio staging+fingerprint / (cp + sha256sum) = %.3f\n\n", mStage / mCpSum);
    QDir(logic.StagingFolder()).removeRecursively();
    for (int i = 0; i < kImages; ++i)
        QFile::remove(set + QStringLiteral("/part%1.subimg").arg(i));

    // ---- check of 200 images, metadata only
    const QString big = work.path() + "/set200";
    QDir().mkpath(big);
    QByteArray list200;
    QByteArray part200 = "#GPT\n";
    for (int i = 0; i < kCheckImages; ++i) {
        const QString name = QStringLiteral("img%1.subimg").arg(i, 3, 10, QLatin1Char('0'));
        QFile f(big + "/" + name);
        // Sparse: sizes from 1 KiB to 800 MiB without writing the bytes.
        if (!f.open(QIODevice::WriteOnly) || !f.resize((qint64(i) * 4 + 1) * 1024 * 1024 + 1024)) {
            std::fprintf(stderr, "cannot create %s\n", qPrintable(name));
            return 1;
        }
        list200 += name.toUtf8() + ",sd" + QByteArray::number(i % 60 + 1) + "\n";
    }
    for (int i = 0; i < 60; ++i)
        part200 += "p" + QByteArray::number(i) + ",0x0,900,\n";
    part200 += "userdata,0x0,4800,\n";
    list200 += "format,sd61\n";
    WriteText(big + "/emmc_part_list", part200);
    WriteText(big + "/emmc_image_list", list200);

    std::vector<double> tCheck;
    qint64 readMin = -1;
    for (int r = 0; r < 21; ++r) {
        const qint64 before = ReadChars();
        QElapsedTimer t;
        t.start();
        logic.UpdateImageFiles(big, false);
        const bool ok = logic.CheckImageSet(big, false);
        tCheck.push_back(t.nsecsElapsed() / 1e6);
        const qint64 read = ReadChars() - before;
        readMin = readMin < 0 ? read : std::min(readMin, read);
        if (!ok || logic.ImageItems().size() != kCheckImages + 1) {
            std::fprintf(stderr, "check failed\n");
            return 1;
        }
    }
    std::printf("check of %d images (%d files counted), median of 21: %.2f ms\n", kCheckImages,
                logic.ImageFileCount(), Median(tCheck));
    std::printf("  bytes read per check: %lld (the two lists: %lld)\n", readMin,
                qint64(list200.size() + part200.size()));
    return 0;
}
