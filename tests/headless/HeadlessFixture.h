#pragma once

// The tool itself, run as a child process with --headless in a tool folder
// of its own, on a virtual bench that this process holds: the child inherits
// umockdev's preload and sees the bench's boards and consoles. No display is
// given to it: no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM.

#include "../e2e/BenchSet.h"
#include "bench/DemoData.h"
#include "bench/VirtualBench.h"
#include "platform/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace headlessfix {

constexpr int kWaitMs = 60000;

inline QByteArray Settings(int iLanguage, int iChip)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n\t<language>" + QByteArray::number(iLanguage)
        + "</language>\n\t<emmcburn>\n\t\t<devcnt>1</devcnt>\n\t\t<dev0 vid=\"1739\" pid=\"177\" imagepath=\"./elsewhere\" "
          "socpath=\"./soc\" mdk=\"0\" chiptype=\""
        + QByteArray::number(iChip) + "\" autorst=\"0\"/>\n\t</emmcburn>\n</root>\n";
}

// What the child's environment must not have: no display of any kind.
inline QProcessEnvironment NoDisplayEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    return env;
}

// Waits, running this thread's events, until fn holds or ms pass.
inline bool WaitFor(const std::function<bool()>& fn, int ms = kWaitMs)
{
    return e2e::WaitUntil(fn, ms);
}

// One copy of the tool per machine: another copy that runs now (a test of
// another build on this machine) is waited out, within a bound, before a
// child is started, so that the child does not meet it.
inline bool WaitForNoOtherCopy(int ms = 180000)
{
    return WaitFor([] { return SingleInstanceGuard().TryAcquire(); }, ms);
}

// A tool folder: the executable, its settings, its images folder with the
// shipped boot-loader sets, and the operator's image set in src/.
class ToolFolder
{
public:
    QTemporaryDir dir;
    QString strTool, strExe, strImages, strSource, strWork;
    std::unique_ptr<bench::VirtualBench> spBench;

    bool Create(int iLanguage = 0, int iChip = 2, int iImageScale = 1)
    {
        strTool = dir.path() + "/tool";
        strExe = strTool + "/TarvoUpgradeTool";
        strImages = strTool + "/images";
        strSource = dir.path() + "/src";
        strWork = dir.path() + "/work";
        for (const QString& p : {strTool + "/config", strImages, strWork})
            if (!QDir().mkpath(p))
                return false;
        if (!QFile::copy(qEnvironmentVariable("TARVO_TEST_TOOL_DIR") + "/TarvoUpgradeTool", strExe))
            return false;
        if (!bench::writeShippedBootLoaderSets(strImages) || !bench::writeImageSet(strSource, iImageScale))
            return false;
        QFile f(strTool + "/config/InitPara.xml");
        if (!f.open(QIODevice::WriteOnly) || f.write(Settings(iLanguage, iChip)) < 0)
            return false;
        f.close();
        bench::BenchSettings settings;
        settings.imagesDir = strImages;
        spBench = std::make_unique<bench::VirtualBench>(settings);
        return spBench->isValid();
    }

    void SetEmmcRate(qint64 llBytesPerSecond)
    {
        bench::BenchSettings s = spBench->settings();
        s.emmcBytesPerSecond = llBytesPerSecond;
        spBench->setSettings(s);
    }

    QByteArray SettingsFile() const
    {
        QFile f(strTool + "/config/InitPara.xml");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

// The child and what it wrote: its JSON lines (stdout) and its error stream.
class ToolChild
{
public:
    QProcess proc;
    QList<QJsonObject> events;
    QByteArray baOut, baErr;
    QStringList lstNotJson;

    // bAlone: wait until no other copy runs (false where the test runs one itself).
    void Start(const ToolFolder& tool, const QStringList& args, bool bAlone = true)
    {
        if (bAlone && !WaitForNoOtherCopy())
            qWarning("another copy of the tool keeps running on this machine");
        proc.setProcessEnvironment(NoDisplayEnvironment());
        proc.setWorkingDirectory(tool.strWork);
        proc.start(tool.strExe, args);
    }

    void Pump()
    {
        baErr += proc.readAllStandardError();
        baOut += proc.readAllStandardOutput();
        int i;
        while ((i = baOut.indexOf('\n')) >= 0) {
            const QByteArray line = baOut.left(i);
            baOut.remove(0, i + 1);
            QJsonParseError error;
            const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
            if (error.error == QJsonParseError::NoError && doc.isObject())
                events << doc.object();
            else
                lstNotJson << QString::fromUtf8(line);
        }
    }

    QList<QJsonObject> Events(const QString& strEvent, const QString& strDev = QString())
    {
        Pump();
        QList<QJsonObject> out;
        for (const QJsonObject& o : events)
            if (o.value("event").toString() == strEvent && (strDev.isEmpty() || o.value("dev").toString() == strDev))
                out << o;
        return out;
    }

    bool HasLog(const QString& strText)
    {
        for (const QJsonObject& o : Events("log"))
            if (o.value("message").toString().contains(strText))
                return true;
        return false;
    }

    bool WaitForEvent(const QString& strEvent, const QString& strDev = QString(), int ms = kWaitMs)
    {
        return WaitFor([&] { return !Events(strEvent, strDev).isEmpty() || proc.state() == QProcess::NotRunning; },
                       ms)
            && !Events(strEvent, strDev).isEmpty();
    }

    // The exit status, or -1 when the child did not end in time (it is killed).
    int Finish(int ms = 120000)
    {
        const bool bEnded = WaitFor([&] { return proc.state() == QProcess::NotRunning; }, ms);
        if (!bEnded) {
            proc.kill();
            proc.waitForFinished(10000);
        }
        proc.waitForFinished(1000);
        Pump();
        if (!baOut.isEmpty())
            lstNotJson << QString::fromUtf8(baOut);
        return bEnded && proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    }

    QString Describe()
    {
        Pump();
        QStringList lst;
        for (const QJsonObject& o : events)
            lst << QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        return "stdout:\n" + lst.join('\n') + "\nnot JSON:\n" + lstNotJson.join('\n') + "\nstderr:\n"
            + QString::fromUtf8(baErr);
    }
};

// A board as the operator adds one: its console first (the tool's monitor
// opens it), then USB-boot mode; returns once the tool reports it ready.
inline bench::VirtualBoard* AddReadyBoard(ToolFolder& tool, ToolChild& child, const QString& strPath,
                                          quint16 usProductId = 0xB1)
{
    bench::BoardOptions o;
    o.usbPath = strPath;
    o.productId = usProductId;
    o.plugged = false;
    bench::VirtualBoard* b = tool.spBench->addBoard(o);
    b->plugConsole();
    if (!WaitFor([&] { return b->consoleOpenedByHost() || child.proc.state() == QProcess::NotRunning; })
        || !b->consoleOpenedByHost()) {
        qWarning("console of %s not opened by the tool", qPrintable(strPath));
        return nullptr;
    }
    b->plugUsb();
    if (!child.WaitForEvent("ready", strPath)) {
        qWarning("board %s not ready, state %s, errors %s", qPrintable(strPath), qPrintable(bench::stateName(b->state())),
                 qPrintable(b->errors().join("; ")));
        return nullptr;
    }
    return b;
}

// The board's eMMC holds exactly the staged set (shared with the window's
// end-to-end tests).
using e2e::HoldsSet;

} // namespace headlessfix
