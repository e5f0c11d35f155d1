/*
 * Writes made-up boot-loader and eMMC image sets to disk so that a run needs no real firmware. The
 * set writers create the directory, then pass each table entry through demoBytes to writeFile; the
 * two eMMC lists are fixed text instead. The first failure ends the work with false and a message,
 * and files written before it stay on disk. Nothing is random between runs: the same names and
 * sizes give the same bytes.
 */
#include "bench/DemoData.h"

#include <QDir>
#include <QFile>

namespace bench {

QByteArray demoBytes(const QString& name, qint64 size)
{
    QByteArray b(int(size), '\0');
    // Hashes the name into the generator's starting state, one UTF-16 unit at a time.
    quint32 x = 2166136261u;
    for (QChar c : name)
        x = (x ^ c.unicode()) * 16777619u;
    // Xorshift never leaves a zero state, so the low bit is forced on; without it an unlucky name
    // would yield only zeros.
    x |= 1u;
    for (int i = 0; i < b.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b[i] = char(x & 0xff);
    }
    return b;
}

namespace {

bool writeFile(const QString& path, const QByteArray& bytes, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

} // namespace

bool writeBootLoaderSet(const QString& dir, Chip chip, QString* error)
{
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    const QString tag = chipName(chip);
    const struct { const char* name; int size; } files[] = {
        {"gen3_boot_monitor.bin.usb", 24 * 1024},  {"06_IMAGE", 64},
        {"07_IMAGE", 64},                          {"gen3_erom.bin.usb", 48 * 1024},
        {"gen3_scs.bin.usb", 96 * 1024},           {"gen3_scs_param.bin.usb", 2 * 1024},
        {"gen3_sysinit.bin.usb", 40 * 1024 + 3},   {"gen3_uboot.bin.usb", 640 * 1024 + 17},
    };
    for (const auto& f : files) {
        const QString name = QString::fromLatin1(f.name);
        // The chip name is part of the seed, so the same file differs between chips with different
        // names.
        if (!writeFile(dir + QLatin1Char('/') + name, demoBytes(tag + name, f.size), error))
            return false;
    }
    return true;
}

bool writeShippedBootLoaderSets(const QString& imagesDir, QString* error)
{
    for (Chip c : {Chip::VQ7310, Chip::VQ7330, Chip::VQ7350}) {
        if (!writeBootLoaderSet(imagesDir + QStringLiteral("/UBoot_SDK/UBoot_") + chipName(c), c, error))
            return false;
    }
    return true;
}

bool writeImageSet(const QString& dir, int scale, QString* error)
{
    if (!QDir().mkpath(dir)) {
        if (error)
            *error = QStringLiteral("cannot create %1").arg(dir);
        return false;
    }
    if (scale < 1)
        scale = 1;
    // Starts are byte offsets and leave no gaps: devinfo at 0x00800000 plus 1 MiB gives
    // 0x00900000, and 256 MiB more gives 0x10900000 for userdata.
    const QByteArray parts =
        "# VQ73x0 demo partition table: name, start, size in MiB, type\n"
        "boot, 0x00000000, 8, raw\n"
        "devinfo, 0x00800000, 1, raw\n"
        "system, 0x00900000, 256, ext4\n"
        "userdata, 0x10900000, 512, ext4\n";
    const QByteArray images =
        "boot.subimg,sd1\n"
        "devinfo.subimg,sd2\n"
        "system.subimg,sd3\n"
        "format,sd4\n";
    if (!writeFile(dir + QStringLiteral("/emmc_part_list"), parts, error)
        || !writeFile(dir + QStringLiteral("/emmc_image_list"), images, error))
        return false;
    const struct { const char* name; qint64 size; } files[] = {
        {"boot.subimg", 300 * 1024 + 5}, {"devinfo.subimg", 4 * 1024}, {"system.subimg", 1200 * 1024 + 77},
    };
    for (const auto& f : files) {
        const QString name = QString::fromLatin1(f.name);
        // The seed leaves out the scale, so a larger set begins with the bytes of the smaller one.
        if (!writeFile(dir + QLatin1Char('/') + name, demoBytes(name, f.size * scale), error))
            return false;
    }
    return true;
}

} // namespace bench
