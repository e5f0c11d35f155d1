#pragma once

#include "serial/ComClient.h"
#include "UsbBoot/ServeLedger.h"

#include <QDir>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <tuple>

// Ends the calling test function when a helper it called has failed.
#define RETURN_IF_FAILED()               \
    do {                                 \
        if (QTest::currentTestFailed())  \
            return;                      \
    } while (false)

// What one row has sent, collected on the test's own thread. The row's
// threads emit most signals; receiving them queued here keeps the lists
// single-threaded.
struct RowRecord
{
    QList<std::pair<QString, bool>> lstLog;
    QList<std::pair<QString, int>> lstStart;
    QList<std::pair<QString, bool>> lstBurn;
    QList<float> lstProc;
    QList<std::tuple<QString, int, bool>> lstRestart;
    QList<std::tuple<QString, int, bool>> lstReset;
    QList<BurnOutcome> lstOutcome;
    QList<std::pair<QString, bool>> lstResetEnded;
    QStringList lstOrder;  // signal names in arrival order

    QObject ctx;

    void Attach(ComClient* pRow)
    {
        QObject::connect(pRow, &ComClient::SendLog, &ctx, [this](QString s, bool b) {
            lstLog.append({s, b});
            lstOrder << QStringLiteral("SendLog");
        });
        QObject::connect(pRow, &ComClient::SendDevStartStatus, &ctx, [this](QString s, int i) {
            lstStart.append({s, i});
            lstOrder << QStringLiteral("SendDevStartStatus");
        });
        QObject::connect(pRow, &ComClient::SendDevBurnStatus, &ctx, [this](QString s, bool b) {
            lstBurn.append({s, b});
            lstOrder << QStringLiteral("SendDevBurnStatus");
        });
        QObject::connect(pRow, &ComClient::SendProc, &ctx, [this](float f) { lstProc.append(f); });
        QObject::connect(pRow, &ComClient::SendBurnOutcome, &ctx, [this](BurnOutcome o) {
            lstOutcome.append(o);
            lstOrder << QStringLiteral("SendBurnOutcome");
        });
        QObject::connect(pRow, &ComClient::ReStartBurn, &ctx, [this](QString s, int i, bool b) {
            lstRestart.append(std::make_tuple(s, i, b));
            lstOrder << QStringLiteral("ReStartBurn");
        });
        QObject::connect(pRow, &ComClient::ResetEnded, &ctx, [this](QString s, bool b) {
            lstResetEnded.append({s, b});
            lstOrder << QStringLiteral("ResetEnded");
        });
        QObject::connect(pRow, &ComClient::SendRstWrite, &ctx, [this](QString s, int i, bool b) {
            lstReset.append(std::make_tuple(s, i, b));
            lstOrder << QStringLiteral("SendRstWrite");
        });
    }

    int Signals() const
    {
        return lstLog.size() + lstStart.size() + lstBurn.size() + lstRestart.size() + lstReset.size();
    }
};

// A working directory of its own with the "logs" folder the trackers write into.
struct WorkDir
{
    QTemporaryDir dir;
    QString strOld = QDir::currentPath();

    WorkDir()
    {
        QDir(dir.path()).mkdir(QStringLiteral("logs"));
        QDir::setCurrent(dir.path());
    }
    ~WorkDir() { QDir::setCurrent(strOld); }
};

inline QList<ImageItem> MakeItems(const QList<qint64>& lstWeights)
{
    QList<ImageItem> lst;
    int i = 0;
    for (qint64 w : lstWeights) {
        ImageItem item;
        item.name = QStringLiteral("part%1.subimg").arg(i++);
        item.weight = w;
        lst << item;
    }
    return lst;
}

// What the USB boot service records when it has served a board the whole
// images part0.subimg .. part<n-1>.subimg of the staged set.
inline void ServeImages(const QString& strDev, int iCount = 10, quint32 uBytes = 4096)
{
    for (int i = 0; i < iCount; ++i) {
        ledger_transfer(strDev.toStdString(), uBytes);
        ledger_file_served(strDev.toStdString(), QStringLiteral("eMMCimg/part%1.subimg").arg(i).toStdString());
    }
}

inline quint64 TotalOf(const QList<ImageItem>& lst)
{
    quint64 t = 0;
    for (const ImageItem& item : lst)
        t += static_cast<quint64>(item.weight);
    return t;
}

const char* const kBootChunk = "U-Boot 2020.04 (USB U-Boot)\rIn:    serial\rOut:   serial\rErr:  serial\r=> ";
const char* const kMarker = "write image data success!";
const char* const kDone = "CMD_PART: list2emmc success";
