#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>

#include <atomic>
#include <memory>

class QThread;
class ComMonitor;

// One serial port (one board's console) read and written on a thread of its
// own. Every arrival of bytes becomes one console message; the moment the
// console announces the USB-booted U-Boot is reported with the port's name.
//
// The port's name is the worker's identity: requests carry a port name and a
// worker acts only on its own. The monitor creates one worker per port,
// connects to it and ends it; nothing else talks to a worker.
class SerialWorker : public QObject
{
    Q_OBJECT
    friend class ComMonitor;

public:
    // Opens the port at once (115200 baud, 8N1, no flow control, read and
    // write) and starts the worker's thread. A port that cannot be opened
    // leaves a worker with a closed port that receives nothing.
    explicit SerialWorker(QString strComName, QObject* parent = nullptr);
    ~SerialWorker() override;

signals:
    // A received chunk contained "USB U-Boot" (any letter case).
    void SendCurComName(QString strComName);
    // One received chunk: UTF-8 up to the first NUL, CR LF turned into CR.
    void SendComMsg(QString strComName, QString strComMsg);
    // The open port hung up or could not be read: the adapter is gone (or
    // going). The worker has given the port up.
    void PortFailed(QString strComName);

public slots:
    // Writes strCmd to the port if strComName is this worker's port: both
    // port buffers are discarded first, then the text is written and the
    // worker waits up to 30 s for it to leave.
    void SendCmd(QString strComName, QString strCmd);

private slots:
    void ReceiveMsg();
    void StartThread();
    // Gives the port up if strComName is this worker's port: buffers
    // discarded, port closed, thread ended. Called on the worker's own thread
    // it only asks the thread to end; called from another thread it waits for
    // the thread to end. A stopped worker stays stopped.
    void StopThread(QString strComName);

private:
    void ClosePortAndQuit();
    void PortError(QSerialPort::SerialPortError eError);
    // Whether the port failed (any thread).
    bool IsFailed() const { return bFailed; }

    std::shared_ptr<QSerialPort> spPort;
    QString strPortName;
    std::shared_ptr<QThread> spThread;
    std::atomic<bool> bFailed{false};
};
