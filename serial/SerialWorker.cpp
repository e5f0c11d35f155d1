#include "serial/SerialWorker.h"

#include <QElapsedTimer>
#include <QSerialPort>
#include <QThread>

namespace {
constexpr int kWriteWaitMs = 30000;
}

SerialWorker::SerialWorker(QString strComName, QObject* parent)
    : QObject(parent)
    , spPort(std::make_shared<QSerialPort>())
    , strPortName(std::move(strComName))
    , spThread(std::make_shared<QThread>())
{
    // The thread carries the port's name, so that it can be told apart in a
    // debugger or a process listing.
    spThread->setObjectName(QStringLiteral("COM ") + strPortName);
    moveToThread(spThread.get());
    connect(spPort.get(), &QSerialPort::readyRead, this, &SerialWorker::ReceiveMsg);
    // Errors of the open in this constructor arrive queued, on the worker's thread.
    qRegisterMetaType<QSerialPort::SerialPortError>("QSerialPort::SerialPortError");
    connect(spPort.get(), &QSerialPort::errorOccurred, this, &SerialWorker::PortError);

    spPort->setPortName(strPortName);
    spPort->setBaudRate(QSerialPort::Baud115200, QSerialPort::AllDirections);
    spPort->setDataBits(QSerialPort::Data8);
    spPort->setFlowControl(QSerialPort::NoFlowControl);
    spPort->setParity(QSerialPort::NoParity);
    spPort->setStopBits(QSerialPort::OneStop);

    // Opened here, before the constructor returns, so that the port counts
    // as taken for every later scan of the ports.
    if (spPort->open(QIODevice::ReadWrite)) {
        spPort->clearError();
        spPort->clear(QSerialPort::AllDirections);
    }

    // From now on the port is only used on the worker's thread: its read
    // notifications, reads, writes, buffer clearing and closing.
    spPort->moveToThread(spThread.get());
    StartThread();
}

SerialWorker::~SerialWorker()
{
    StopThread(strPortName);
    spThread.reset();
    strPortName.clear();
    spPort.reset();
}

void SerialWorker::StartThread()
{
    if (!spThread->isRunning())
        spThread->start(QThread::InheritPriority);
}

void SerialWorker::ReceiveMsg()
{
    QByteArray baData = spPort->readAll();
    const int iNul = baData.indexOf('\0');
    if (iNul >= 0)
        baData.truncate(iNul);
    QString strMsg = QString::fromUtf8(baData);

    if (strMsg.contains(QLatin1String("USB U-Boot"), Qt::CaseInsensitive))
        emit SendCurComName(strPortName);

    strMsg.replace(QLatin1String("\r\n"), QLatin1String("\r"));
    emit SendComMsg(strPortName, strMsg);
}

void SerialWorker::PortError(QSerialPort::SerialPortError eError)
{
    // A hung-up port keeps reporting itself readable and reads nothing: it
    // is gone, and watching it would only spin.
    if (eError != QSerialPort::ResourceError && eError != QSerialPort::ReadError)
        return;
    if (!spPort->isOpen() || bFailed.exchange(true))
        return;
    // Closed from the event loop, not from within the port's own notification.
    QMetaObject::invokeMethod(
        this,
        [this]() {
            if (spPort->isOpen())
                spPort->close();
        },
        Qt::QueuedConnection);
    emit PortFailed(strPortName);
}

void SerialWorker::SendCmd(QString strComName, QString strCmd)
{
    if (strComName != strPortName)
        return;
    if (!spPort->isOpen())
        return;  // a port that never opened: writes go nowhere

    // Console text that arrived but was not read yet is dropped with it.
    spPort->clear(QSerialPort::AllDirections);
    const QByteArray baCmd = strCmd.toLocal8Bit();
    if (baCmd.isEmpty())
        return;
    // Wait, for at most 30 s in all, while bytes are still queued here. Once
    // everything has been handed to the system there is nothing to wait for;
    // waiting on regardless would hold this port's thread for the full time
    // after every command, holding up the next command and the stop.
    QElapsedTimer timer;
    timer.start();
    spPort->write(baCmd);
    spPort->flush();
    while (spPort->bytesToWrite() > 0) {
        const qint64 iLeftMs = kWriteWaitMs - timer.elapsed();
        if (iLeftMs <= 0 || !spPort->waitForBytesWritten(int(iLeftMs)))
            break;
    }
}

void SerialWorker::ClosePortAndQuit()
{
    if (spPort->isOpen()) {
        spPort->clear(QSerialPort::AllDirections);
        spPort->close();
    }
    spThread->quit();
}

void SerialWorker::StopThread(QString strComName)
{
    if (strComName != strPortName)
        return;

    if (QThread::currentThread() == spThread.get()) {
        // Normally a queued call: the thread ends as soon as this returns to
        // its event loop.
        ClosePortAndQuit();
        return;
    }

    // From any other thread: the port belongs to the worker's thread, so it
    // is closed there, and this thread waits until that thread has ended. A
    // thread that has already been told to end is still waited for: it may
    // be in its last steps, and its thread object must outlive them.
    if (spThread->isRunning())
        QMetaObject::invokeMethod(
            this, [this]() { ClosePortAndQuit(); }, Qt::QueuedConnection);
    spThread->wait();
}
