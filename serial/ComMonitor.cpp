#include "serial/ComMonitor.h"

#include "platform/PortBusy.h"
#include "platform/PortNotifier.h"
#include "serial/SerialWorker.h"

#include <QFileInfo>
#include <QSerialPortInfo>
#include <QThread>

namespace {

QString CommandText(int iOperType)
{
    switch (iOperType) {
    case OPER_BURN: return QStringLiteral("l2emmc eMMCimg\n");
    case OPER_RESET: return QStringLiteral("reset\n");
    default: return QString();
    }
}

}  // namespace

ComMonitor::ComMonitor(QObject* parent) : QObject(parent)
{
    RegisterComNotify();
}

ComMonitor::~ComMonitor()
{
    // Stop listening first, so that no scan starts while the workers go.
    delete pNotifier;
    pNotifier = nullptr;
    // Every monitored port is told to close at once, so that the workers
    // wind down side by side (one may be in a long write wait); releasing a
    // worker then joins its thread.
    for (const QString& strName : qAsConst(lstComNames))
        emit EndComThread(strName);
    strLastCmd.clear();
    lstComNames.clear();
    lstWorkers.clear();
}

void ComMonitor::RegisterComNotify()
{
    pNotifier = new PortNotifier(this);
    connect(pNotifier, &PortNotifier::PortArrived, this, &ComMonitor::StartMonitor);
    connect(pNotifier, &PortNotifier::PortRemoved, this, &ComMonitor::CheckRemovedComs);
}

void ComMonitor::StartMonitor()
{
    {
        const QList<QSerialPortInfo> lstPorts = QSerialPortInfo::availablePorts();
        // A port this program gave up or whose port failed would count as
        // busy while its old worker still holds it: that worker goes first.
        for (const QSerialPortInfo& info : lstPorts)
            ReplaceStaleWorkers(info.portName());
        const PortBusyProbe probe;
        for (const QSerialPortInfo& info : lstPorts) {
            const QString strName = info.portName();
            if (strName.isEmpty() || probe.IsBusy(info.systemLocation(), strName))
                continue;
            ComRemoved(strName);
            auto spWorker = std::make_shared<SerialWorker>(strName);
            connect(this, &ComMonitor::EndComThread, spWorker.get(), &SerialWorker::StopThread);
            connect(this, &ComMonitor::SendComCmd, spWorker.get(), &SerialWorker::SendCmd);
            connect(spWorker.get(), &SerialWorker::SendCurComName, this, &ComMonitor::GetCurComName);
            connect(spWorker.get(), &SerialWorker::SendComMsg, this, &ComMonitor::GetCurComMsg);
            connect(spWorker.get(), &SerialWorker::PortFailed, this, &ComMonitor::GetPortFailed);
            lstWorkers.append(spWorker);
            lstComNames.append(strName);
            mapLocations.insert(strName, info.systemLocation());
        }
    }
    ReleaseStoppedWorkers();
    emit UpdateComs(QSerialPortInfo::availablePorts().size(), QString());
}

void ComMonitor::ReplaceStaleWorkers(const QString& strComName)
{
    bool bStale = false;
    for (const auto& spWorker : qAsConst(lstWorkers)) {
        if (spWorker->strPortName == strComName && (spWorker->IsFailed() || !lstComNames.contains(strComName)))
            bStale = true;
    }
    if (!bStale)
        return;
    ComRemoved(strComName);
    // Releasing a worker closes its port and joins its thread.
    for (int i = 0; i < lstWorkers.size();) {
        if (lstWorkers.at(i)->strPortName == strComName)
            lstWorkers.removeAt(i);
        else
            ++i;
    }
}

void ComMonitor::CheckRemovedComs(QString strNamed)
{
    QStringList lstPresent;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        lstPresent.append(info.portName());

    // One port list alone does not prove a port gone (it may come back
    // short while the system is busy): the event must name it, its device
    // node must be gone, or its worker must have seen it fail.
    QStringList lstGone;
    for (const QString& strName : qAsConst(lstComNames)) {
        bool bFailed = false;
        for (const auto& spWorker : qAsConst(lstWorkers))
            if (spWorker->strPortName == strName && spWorker->IsFailed())
                bFailed = true;
        const QString strNode = mapLocations.value(strName);
        const bool bNodeGone = !lstPresent.contains(strName) && !strNode.isEmpty() && !QFileInfo::exists(strNode);
        if (strName == strNamed || bFailed || bNodeGone)
            lstGone.append(strName);
    }
    for (const QString& strName : qAsConst(lstGone))
        DropPort(strName);
    ReleaseStoppedWorkers();
    emit UpdateComs(lstPresent.size() - (lstPresent.contains(strNamed) ? 1 : 0), QString());
}

void ComMonitor::GetPortFailed(QString strComName)
{
    // The count follows with the system's removal event, if the port goes.
    DropPort(strComName);
}

void ComMonitor::DropPort(const QString& strComName)
{
    if (!lstComNames.contains(strComName))
        return;
    emit ComChanged(strComName);
    emit EndComThread(strComName);
    lstComNames.removeAll(strComName);
}

void ComMonitor::ComRemoved(QString strComName)
{
    for (int i = 0; i < lstComNames.size();) {
        if (lstComNames.at(i) == strComName) {
            emit EndComThread(strComName);
            lstComNames.removeAt(i);
        } else {
            ++i;
        }
    }
}

void ComMonitor::ReleaseStoppedWorkers()
{
    // A worker whose thread has ended (or is in its last steps) is kept by
    // nothing but this list; its port is already closed, so releasing it
    // waits at most for those last steps.
    for (int i = 0; i < lstWorkers.size();) {
        if (lstWorkers.at(i)->spThread->isFinished())
            lstWorkers.removeAt(i);
        else
            ++i;
    }
}

void ComMonitor::WriteDevCmd(QString strComPath, int iOperType, bool bAutoRst)
{
    strLastCmd = CommandText(iOperType);
    if (!lstComNames.contains(strComPath))
        return;
    emit SendComCmd(strComPath, strLastCmd);
    emit SendBurnCmd(strComPath, iOperType, bAutoRst);
}

void ComMonitor::GetCurComName(QString strComName)
{
    emit SendCurComName(strComName);
}

void ComMonitor::GetCurComMsg(QString strComName, QString strComMsg)
{
    emit SendComMsg(strComName, strComMsg);
}
