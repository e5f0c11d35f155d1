// Thread names: what the system lists for a thread that named itself, read
// back where top -H and gdb read it (/proc/self/task/<tid>/comm).
#include "platform/ThreadName.h"

#include <QtTest>

#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

// Names a new thread, reads its listed name while it still runs.
QByteArray NameSeenFor(const std::string& strName)
{
    QByteArray seen;
    std::thread th([&] {
        SetCurrentThreadName(strName);
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(static_cast<long>(syscall(SYS_gettid))));
        if (comm.open(QIODevice::ReadOnly))
            seen = comm.readAll().trimmed();
    });
    th.join();
    return seen;
}

} // namespace

class TestThreadName : public QObject
{
    Q_OBJECT
private slots:
    void namesTheCallingThread_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QByteArray>("listed");
        QTest::newRow("board path") << QByteArray("usb 1-3.2") << QByteArray("usb 1-3.2");
        QTest::newRow("fifteen bytes kept whole") << QByteArray("usb 2-1.2.3.4.5") << QByteArray("usb 2-1.2.3.4.5");
        QTest::newRow("longer cut at fifteen") << QByteArray("COM ttyUSB12345678") << QByteArray("COM ttyUSB12345");
        // "é" is two bytes at bytes 14 and 15: cut before it, not inside it.
        QTest::newRow("cut before a UTF-8 character") << QByteArray("serw abcdefghi\xc3\xa9") << QByteArray("serw abcdefghi");
    }
    void namesTheCallingThread()
    {
        QFETCH(QByteArray, name);
        QFETCH(QByteArray, listed);
        QCOMPARE(NameSeenFor(name.toStdString()), listed);
    }

    // Naming one thread leaves the others' names alone.
    void otherThreadsKeepTheirNames()
    {
        const auto mainName = [] {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(static_cast<long>(getpid())));
            return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
        };
        const QByteArray before = mainName();
        QVERIFY(!before.isEmpty());
        QCOMPARE(NameSeenFor("rec store"), QByteArray("rec store"));
        QCOMPARE(mainName(), before);
    }
};

QTEST_GUILESS_MAIN(TestThreadName)
#include "tst_threadname.moc"
