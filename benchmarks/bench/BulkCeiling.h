// Bulk OUT throughput from a bare libusb client to emulated sink boards: the
// ceilings that the USB boot service is measured against on the virtual bench.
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

// The bare ceiling: opens every device path (boards added with
// BoardOptions::bulkSink), claims interface 0 and pushes bytesPerBoard to each
// over bulk OUT 0x01 in transfers of transferSize bytes, inFlight transfers
// per board, each next one submitted from the completion of the last. The
// buffers are never filled: it costs libusb and the bench only.
CeilingResult pushBulkToSinks(const QStringList& usbPaths, qint64 bytesPerBoard,
                              int transferSize = 0x100004, int inFlight = 1);

// The fair ceiling: the same minimal client doing exactly the work the boot
// protocol asks of a host for one file answer, and nothing else. Per board an
// 8-byte header, then the whole file in pieces of pieceSize bytes, each piece
// read from the file (its own descriptor per board) into the board's one
// buffer inside the completion of the last and submitted from there; one
// transfer in flight per board, all completions on one thread, and, as the
// protocol has it, an interrupt IN transfer pending per board for requests.
CeilingResult serveFileToSinks(const QStringList& usbPaths, const QString& filePath, int pieceSize = 0x100004);

} // namespace bench
