// Small, deterministic demo data: boot-loader sets and an eMMC image set as the
// tool expects them. Contents are pseudo-random bytes seeded by the file name,
// so a corrupted copy never matches by chance.
#pragma once

#include "bench/VirtualBench.h"

#include <QString>

namespace bench {

// The eight files of a chip's boot-loader set, written into `dir`.
bool writeBootLoaderSet(const QString& dir, Chip chip, QString* error = nullptr);
// images/UBoot_SDK/UBoot_<chip> for all three chips below `imagesDir`.
bool writeShippedBootLoaderSets(const QString& imagesDir, QString* error = nullptr);
// An eMMC image set (emmc_part_list, emmc_image_list, *.subimg) in `dir`.
// `scale` multiplies the image sizes (1 = about 1.5 MiB in all).
bool writeImageSet(const QString& dir, int scale = 1, QString* error = nullptr);
// The file contents used above, for tests that build their own sets.
QByteArray demoBytes(const QString& name, qint64 size);

} // namespace bench
