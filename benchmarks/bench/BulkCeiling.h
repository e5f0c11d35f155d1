// Bulk OUT throughput from a bare libusb client to emulated sink boards: the
// ceiling that the USB boot service can at best reach on the virtual bench.
#pragma once

#include <QString>
#include <QStringList>

namespace bench {

struct CeilingResult {
    qint64 bytes = 0;          // payload bytes moved in all
    double seconds = 0;        // wall time
    double cpuSeconds = 0;     // process CPU time (user + system, every thread)
    double mbPerSec() const { return seconds > 0 ? bytes / 1e6 / seconds : 0; }
    double cpuSecPerGiB() const { return bytes > 0 ? cpuSeconds / (double(bytes) / (1 << 30)) : 0; }
    QString error;
};

// Opens every device path (boards added with BoardOptions::bulkSink), claims
// interface 0 and pushes bytesPerBoard to each over bulk OUT 0x01 in
// transfers of transferSize bytes, inFlight transfers per board, each next one
// submitted from the completion of the last (as the boot service does).
CeilingResult pushBulkToSinks(const QStringList& usbPaths, qint64 bytesPerBoard,
                              int transferSize = 0x100004, int inFlight = 1);

} // namespace bench
