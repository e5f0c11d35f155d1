// The serial port worker on the virtual bench: real QSerialPort on emulated
// serial adapters.
#include "serial/SerialWorker.h"

#include "SerialRecorder.h"
#include "bench/VirtualBench.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTest>
#include <QThread>

#include <memory>

namespace {

constexpr int kWaitMs = 30000; // generous: only reached when something is wrong or the machine is loaded

bool Listed(const QString& strName)
{
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.portName() == strName)
            return true;
    return false;
}

// Asks the worker to do something the way the monitor does: a queued call
// that runs on the worker's thread.
void Invoke(SerialWorker* pWorker, const char* pSlot, const QString& strName, const QString& strText = QString(),
            bool bWithText = false)
{
    if (bWithText)
        QMetaObject::invokeMethod(pWorker, pSlot, Qt::QueuedConnection, Q_ARG(QString, strName), Q_ARG(QString, strText));
    else
        QMetaObject::invokeMethod(pWorker, pSlot, Qt::QueuedConnection, Q_ARG(QString, strName));
}

void SendCmd(SerialWorker* pWorker, const QString& strName, const QString& strCmd)
{
    Invoke(pWorker, "SendCmd", strName, strCmd, true);
}

void StopThread(SerialWorker* pWorker, const QString& strName)
{
    Invoke(pWorker, "StopThread", strName);
}

} // namespace

class TestSerialWorker : public QObject
{
    Q_OBJECT

    std::unique_ptr<bench::VirtualBench> spBench;
    bench::VirtualSerialPort* pPort = nullptr;
    QString strName;
    std::unique_ptr<SerialWorker> spWorker;
    SerialRecorder rec;

    void MakeWorker()
    {
        spWorker = std::make_unique<SerialWorker>(strName);
        connect(spWorker.get(), &SerialWorker::SendCurComName, &rec, &SerialRecorder::OnName);
        connect(spWorker.get(), &SerialWorker::SendComMsg, &rec, &SerialRecorder::OnMsg);
    }

    // Writes from the board side and waits until the worker has passed on
    // as many messages as it takes to see the whole text.
    void BoardWritesAndWait(const QByteArray& baBytes, const QString& strExpected)
    {
        pPort->write(baBytes);
        QTRY_COMPARE_WITH_TIMEOUT(rec.Text(strName), strExpected, kWaitMs);
    }

private slots:
    void initTestCase()
    {
        spBench = std::make_unique<bench::VirtualBench>();
        QVERIFY2(spBench->isValid(), qPrintable(spBench->errorString()));
    }

    void init()
    {
        rec.Clear();
        pPort = spBench->addSerialPort();
        QVERIFY(pPort);
        strName = pPort->portName();
        QTRY_VERIFY_WITH_TIMEOUT(Listed(strName), kWaitMs);
        MakeWorker();
    }

    void cleanup()
    {
        spWorker.reset();
        if (pPort && pPort->isPlugged())
            pPort->unplug();
        pPort = nullptr;
    }

    void cleanupTestCase() { spBench.reset(); }

    // One arrival of bytes becomes one message, decoded and with its line
    // ends converted; "USB U-Boot" in the chunk is announced first.
    void chunk_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("announced");
        QTest::newRow("marker mid-line") << QByteArray("U-Boot 2020.04 (USB U-Boot) for VQ7350\r\n")
                                         << QStringLiteral("U-Boot 2020.04 (USB U-Boot) for VQ7350\r") << true;
        QTest::newRow("marker lower case") << QByteArray("booting usb u-boot now") << QStringLiteral("booting usb u-boot now")
                                           << true;
        QTest::newRow("marker mixed case") << QByteArray("UsB u-BoOt") << QStringLiteral("UsB u-BoOt") << true;
        QTest::newRow("no marker") << QByteArray("U-Boot SPL\r\n") << QStringLiteral("U-Boot SPL\r") << false;
        QTest::newRow("marker without blank") << QByteArray("USBU-Boot") << QStringLiteral("USBU-Boot") << false;
        QTest::newRow("line ends") << QByteArray("ab\r\ncd\ref\ngh") << QStringLiteral("ab\rcd\ref\ngh") << false;
        QTest::newRow("cr cr lf") << QByteArray("ab\r\r\ncd") << QStringLiteral("ab\r\rcd") << false;
        QTest::newRow("lf cr") << QByteArray("ab\n\rcd") << QStringLiteral("ab\n\rcd") << false;
        QTest::newRow("nul mid-chunk") << QByteArray("abc\0def", 7) << QStringLiteral("abc") << false;
        QTest::newRow("marker after nul") << QByteArray("=> \0USB U-Boot", 14) << QStringLiteral("=> ") << false;
        QTest::newRow("utf-8") << QByteArray("\xe4\xb8\xad\xe6\x96\x87 ok") << QStringLiteral("中文 ok") << false;
        QTest::newRow("invalid utf-8") << QByteArray("a\xff\xfe\xc3z") << QString::fromUtf8("a\xff\xfe\xc3z") << false;
    }
    void chunk()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QFETCH(bool, announced);
        BoardWritesAndWait(bytes, message);
        QCOMPARE(rec.Messages(strName), 1);
        if (announced)
            QCOMPARE(rec.lstEvents,
                     QStringList({QStringLiteral("name ") + strName, QStringLiteral("msg ") + strName + QLatin1Char(' ') + message}));
        else
            QCOMPARE(rec.Names(strName), 0);
    }

    // A chunk that is nothing but NULs still gives a (empty) message.
    void nulOnly()
    {
        pPort->write(QByteArray(64, '\0'));
        QTRY_VERIFY_WITH_TIMEOUT(rec.Messages(strName) >= 1, kWaitMs);
        QCOMPARE(rec.Text(strName), QString());
        // The port keeps working afterwards.
        BoardWritesAndWait("=> ", QStringLiteral("=> "));
    }

    // The marker is looked for in single chunks only.
    void splitMarkerIsNotAnnounced()
    {
        BoardWritesAndWait("Hit any key (USB U-", QStringLiteral("Hit any key (USB U-"));
        BoardWritesAndWait("Boot) to stop", QStringLiteral("Hit any key (USB U-Boot) to stop"));
        QCOMPARE(rec.Names(strName), 0);
        QCOMPARE(rec.Messages(strName), 2);
    }

    void sendCmdWritesToOwnPort()
    {
        SendCmd(spWorker.get(), strName, QStringLiteral("l2emmc eMMCimg\n"));
        QTRY_COMPARE_WITH_TIMEOUT(pPort->received(), QByteArray("l2emmc eMMCimg\n"), kWaitMs);
    }

    // A command for another port (names compared exactly), or an empty
    // one, writes nothing; the command queued after it is written alone.
    void sendCmdWritesNothing_data()
    {
        QTest::addColumn<int>("to");   // 0 own name, 1 longer, 2 shorter, 3 other case
        QTest::addColumn<QString>("text");
        QTest::newRow("empty text") << 0 << QString();
        QTest::newRow("longer name") << 1 << QStringLiteral("reset\n");
        QTest::newRow("shorter name") << 2 << QStringLiteral("reset\n");
        QTest::newRow("other case") << 3 << QStringLiteral("reset\n");
    }
    void sendCmdWritesNothing()
    {
        QFETCH(int, to);
        QFETCH(QString, text);
        const QString strTo = to == 0 ? strName
                              : to == 1 ? strName + QLatin1Char('1')
                              : to == 2 ? strName.left(strName.size() - 1)
                                        : strName.toUpper();
        QVERIFY(to == 0 || strTo != strName);
        SendCmd(spWorker.get(), strTo, text);
        SendCmd(spWorker.get(), strName, QStringLiteral("marker\n"));
        QTRY_COMPARE_WITH_TIMEOUT(pPort->received(), QByteArray("marker\n"), kWaitMs);
        // And the worker still reads.
        BoardWritesAndWait("=> ", QStringLiteral("=> "));
    }

    // A stop addressed to another port changes nothing.
    void stopForOtherPortIsIgnored()
    {
        QThread* pThread = spWorker->thread();
        StopThread(spWorker.get(), strName + QStringLiteral("X"));
        SendCmd(spWorker.get(), strName, QStringLiteral("still here\n"));
        QTRY_COMPARE_WITH_TIMEOUT(pPort->received(), QByteArray("still here\n"), kWaitMs);
        QVERIFY(pThread->isRunning());
        BoardWritesAndWait("=> ", QStringLiteral("=> "));
    }

    // Stopping closes the port on the worker's own thread and ends the
    // thread; nothing is read or written afterwards and the port is free.
    void stopClosesPortAndEndsThread()
    {
        QThread* pThread = spWorker->thread();
        QVERIFY(pThread != QThread::currentThread());
        QTRY_VERIFY_WITH_TIMEOUT(ComThreads().contains(ComThreadName(strName)), kWaitMs);
        StopThread(spWorker.get(), strName);
        QTRY_VERIFY_WITH_TIMEOUT(pThread->isFinished(), kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!ComThreads().contains(ComThreadName(strName)), kWaitMs);

        SendCmd(spWorker.get(), strName, QStringLiteral("reset\n"));
        pPort->write("after stop");
        QTest::qWait(200);
        QCOMPARE(pPort->received(), QByteArray());
        QCOMPARE(rec.Messages(strName), 0);

        QSerialPort other(strName);
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
        other.close();

        // A second stop, queued or called directly from here, is harmless.
        StopThread(spWorker.get(), strName);
        QMetaObject::invokeMethod(spWorker.get(), "StopThread", Qt::DirectConnection, Q_ARG(QString, strName));
        QVERIFY(pThread->isFinished());
    }

    // A worker whose port never opened still has a thread, which a stop ends.
    void stopOnNeverOpenedPort()
    {
        const QString strMissing = strName + QStringLiteral("missing");
        SerialWorker worker(strMissing);
        QThread* pThread = worker.thread();
        QTRY_VERIFY_WITH_TIMEOUT(pThread->isRunning(), kWaitMs);
        SendCmd(&worker, strMissing, QStringLiteral("reset\n"));   // goes nowhere
        StopThread(&worker, strMissing);
        QTRY_VERIFY_WITH_TIMEOUT(pThread->isFinished(), kWaitMs);
        StopThread(&worker, strMissing);
        QMetaObject::invokeMethod(&worker, "StopThread", Qt::DirectConnection, Q_ARG(QString, strMissing));
        QVERIFY(pThread->isFinished());
    }

    // A stop called from another thread waits until the worker's thread has
    // ended; the port is closed by then.
    void directStopWaits()
    {
        QThread* pThread = spWorker->thread();
        QMetaObject::invokeMethod(spWorker.get(), "StopThread", Qt::DirectConnection, Q_ARG(QString, strName));
        QVERIFY(pThread->isFinished());
        QSerialPort other(strName);
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }

    // Destroying a running worker closes its port and joins its thread.
    void destructionJoins()
    {
        BoardWritesAndWait("=> ", QStringLiteral("=> "));
        spWorker.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!ComThreads().contains(ComThreadName(strName)), kWaitMs);
        QSerialPort other(strName);
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }
    // A 10 MB burst of console output arrives complete, in order, and the
    // window thread goes on taking messages while it flows.
    void burst()
    {
        QByteArray baLine("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ write image data\n");
        QByteArray baBurst;
        baBurst.reserve(10 * 1024 * 1024 + baLine.size());
        while (baBurst.size() < 10 * 1024 * 1024)
            baBurst += baLine;
        rec.bKeepText = false;
        pPort->write(baBurst);
        QTRY_COMPARE_WITH_TIMEOUT(rec.strAll.size(), baBurst.size(), 60000);
        QVERIFY(rec.strAll == QString::fromLatin1(baBurst));
    }

    // Invalid UTF-8 and NULs at volume: every chunk gives one message and
    // nothing after a NUL in a chunk gets through.
    void hostileFlood()
    {
        QByteArray baNoise;
        for (int i = 0; i < 256 * 1024; ++i)
            baNoise += char((i * 131 + 7) & 0xff);
        pPort->write(baNoise);
        QTRY_VERIFY_WITH_TIMEOUT(rec.Messages(strName) >= 1, kWaitMs);
        QTest::qWait(200);
        for (const QString& strEvent : rec.lstEvents)
            QVERIFY(!strEvent.contains(QChar(0)));
        BoardWritesAndWait("\n=> ", rec.Text(strName) + QStringLiteral("\n=> "));
    }

    // The adapter vanishes while a long command is being written, or while
    // console output flows: nothing crashes and the worker still stops.
    void vanishMidWrite_data()
    {
        QTest::addColumn<bool>("writing");
        QTest::newRow("tool writing") << true;
        QTest::newRow("board writing") << false;
    }
    void vanishMidWrite()
    {
        QFETCH(bool, writing);
        QThread* pThread = spWorker->thread();
        if (writing)
            SendCmd(spWorker.get(), strName, QString(1024 * 1024, QLatin1Char('x')));
        else
            pPort->write(QByteArray(1024 * 1024, 'y'));
        QTest::qWait(20);
        pPort->unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!Listed(strName), kWaitMs);
        StopThread(spWorker.get(), strName);
        QTRY_VERIFY_WITH_TIMEOUT(pThread->isFinished(), 40000);
    }
    // A write that cannot leave (the far side has stopped reading) holds
    // only its own port's thread: another port reads and writes meanwhile,
    // and the stuck write completes once the line drains again.
    void stuckWriteBlocksOnlyItsPort()
    {
        bench::VirtualSerialPort* pOther = spBench->addSerialPort();
        const QString strOther = pOther->portName();
        QTRY_VERIFY_WITH_TIMEOUT(Listed(strOther), kWaitMs);
        SerialWorker other(strOther);
        connect(&other, &SerialWorker::SendComMsg, &rec, &SerialRecorder::OnMsg);

        pPort->setReading(false);
        const QString strBig(1024 * 1024, QLatin1Char('x'));
        SendCmd(spWorker.get(), strName, strBig);
        QTest::qWait(300);
        QVERIFY(pPort->received().size() < strBig.size());

        pOther->write("=> ");
        QTRY_COMPARE_WITH_TIMEOUT(rec.Text(strOther), QStringLiteral("=> "), kWaitMs);
        SendCmd(&other, strOther, QStringLiteral("reset\n"));
        QTRY_COMPARE_WITH_TIMEOUT(pOther->received(), QByteArray("reset\n"), kWaitMs);

        pPort->setReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(pPort->received().size(), strBig.size(), kWaitMs);
        pOther->unplug();
    }
};

QTEST_MAIN(TestSerialWorker)
#include "tst_serialworker.moc"
