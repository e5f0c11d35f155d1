#pragma once

#include "serial/OperType.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class PortNotifier;
class SerialWorker;

// Keeps one serial port worker for every usable serial port, follows ports
// as adapters come and go, relays the consoles' traffic and writes the U-Boot
// command of an operation to a board's console. It is the only owner of the
// workers and lives on the main thread. The system's port notifications come
// from the platform layer (PortNotifier), so the monitor needs no window and
// works without a display.
class ComMonitor : public QObject
{
    Q_OBJECT
public:
    explicit ComMonitor(QObject* parent = nullptr);
    ~ComMonitor() override;

signals:
    void SendCurComName(QString strComName);
    void SendComMsg(QString strComName, QString strComMsg);
    // A monitored port has disappeared.
    void ComChanged(QString strComName);
    // A command has been handed to the port's worker.
    void SendBurnCmd(QString strComPath, int iOperType, bool bAutoRst);
    // After every scan: the number of serial ports present, busy ones
    // included; the text is always empty.
    void UpdateComs(int iComNums, QString strComNames);
    // To every worker: give up the named port.
    void EndComThread(QString strComName);
    // To every worker: write the text to the named port.
    void SendComCmd(QString strComPath, QString strImgName);

public slots:
    // Builds the command text of the operation and sends it to the port;
    // a port that is not monitored gets nothing and nothing is emitted.
    void WriteDevCmd(QString strComPath, int iOperType, bool bAutoRst);
    // Full scan: a worker for every serial port that no program holds open.
    void StartMonitor();
    void GetCurComName(QString strComName);
    void GetCurComMsg(QString strComName, QString strComMsg);

private slots:
    void ComRemoved(QString strComName);
    // A removal notification, naming the port that went when the system
    // says which; a worker's report that its open port failed.
    void CheckRemovedComs(QString strNamed);
    void GetPortFailed(QString strComName);

private:
    void RegisterComNotify();
    void ReleaseStoppedWorkers();
    // Ends and releases, now, this program's own workers of a port that has
    // been given up or whose port failed, so that the port can be opened
    // again by a new worker.
    void ReplaceStaleWorkers(const QString& strComName);
    // Stops monitoring the port: the lost port is reported, its worker ends.
    void DropPort(const QString& strComName);

    QList<std::shared_ptr<SerialWorker>> lstWorkers;
    QStringList lstComNames;
    QString strLastCmd;
    // Device node of each port a worker was made for.
    QHash<QString, QString> mapLocations;
    PortNotifier* pNotifier = nullptr;  // child of the monitor
};
