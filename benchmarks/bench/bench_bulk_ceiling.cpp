// Bulk throughput ceiling of the virtual bench: a bare libusb client pushes
// data to one and to ten emulated sink boards. Run under umockdev-wrapper:
//   umockdev-wrapper build/bin/bench_bulk_ceiling [MiB per board] [transfers in flight]
#include "BulkCeiling.h"
#include "bench/VirtualBench.h"

#include <QCoreApplication>

#include <cstdio>

using namespace bench;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const int inFlight = argc > 2 ? QByteArray(argv[2]).toInt() : 1;
    VirtualBench vb;
    if (!vb.isValid()) {
        fprintf(stderr, "%s\n", qPrintable(vb.errorString()));
        return 2;
    }
    QStringList paths;
    for (int i = 0; i < 10; ++i) {
        BoardOptions o;
        o.usbPath = QStringLiteral("1-%1.%2").arg(1 + i / 4).arg(1 + i % 4);
        o.bulkSink = true;
        o.withConsole = false;
        vb.addBoard(o);
        paths << o.usbPath;
    }
    int rc = 0;
    for (int boards : {1, 10}) {
        CeilingResult r = pushBulkToSinks(paths.mid(0, boards), mib << 20, 0x100004, inFlight);
        if (!r.error.isEmpty()) {
            fprintf(stderr, "%d board(s): %s\n", boards, qPrintable(r.error));
            rc = 1;
            continue;
        }
        printf("%2d board(s): %8.1f MiB moved in %6.2f s  %8.1f MB/s  %6.3f CPU s/GiB  (%d in flight)\n", boards,
               r.bytes / 1048576.0, r.seconds, r.mbPerSec(), r.cpuSecPerGiB(), inFlight);
    }
    return rc;
}
