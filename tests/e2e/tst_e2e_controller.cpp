// The run controller with no window at all: a QCoreApplication, boards on the
// virtual bench, and whole runs driven through the controller's methods and
// followed through its signals, as a front end without a display does.
#include "BenchSet.h"

#include "../records/RecordFixture.h"

#include "bench/DemoData.h"
#include "bench/VirtualBench.h"
#include "burn/BurnRunController.h"
#include "config/ToolPaths.h"
#include "platform/PortBusy.h"
#include "records/RecordsConfig.h"
#include "serial/ComClient.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

constexpr int kWaitMs = 30000;
constexpr int kRunMs = 180000;

// A tool folder with its settings, the shipped boot-loader sets and the
// operator's image set in <tool>/src; a bench; the controller on them.
class Headless : public QObject
{
public:
    QTemporaryDir dir;
    QString strTool, strImages, strSource;
    std::unique_ptr<bench::VirtualBench> spBench;
    std::unique_ptr<BurnRunController> spCtl;
    QStringList lstLog;   // on this thread (the controller's messages come queued)

    // fnBeforeStart: choices made after the settings are read and before
    // the bench is started.
    bool Create(const QString& strImagePath = QStringLiteral("./src"),
                const std::function<void(BurnRunController*)>& fnBeforeStart = {})
    {
        strTool = dir.path();
        strImages = strTool + "/images";
        strSource = strTool + "/src";
        QDir().mkpath(strTool + "/config");
        QDir().mkpath(strImages);
        if (!bench::writeShippedBootLoaderSets(strImages) || !bench::writeImageSet(strSource))
            return false;
        QFile f(strTool + "/config/InitPara.xml");
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(e2e::Settings(strImagePath, 2, 0));
        f.close();

        bench::BenchSettings settings;
        settings.imagesDir = strImages;
        spBench = std::make_unique<bench::VirtualBench>(settings);
        if (!spBench->isValid())
            return false;
        spCtl = std::make_unique<BurnRunController>(strTool);
        connect(spCtl.get(), &BurnRunController::SendLog, this, [this](QString strLog, bool) { lstLog << strLog; });
        spCtl->LoadSettings();
        if (fnBeforeStart)
            fnBeforeStart(spCtl.get());
        spCtl->StartUsbboot();
        return true;
    }

    void Destroy()
    {
        spCtl.reset();   // the product goes before the devices it uses
        spBench.reset();
    }

    bool WaitFor(const std::function<bool()>& fn, int ms = kWaitMs) const
    {
        return e2e::WaitUntil(fn, ms);
    }

    bool LogHas(const QString& strText) const
    {
        for (const QString& s : lstLog)
            if (s.contains(strText))
                return true;
        return false;
    }

    bool IsReady(const QString& strPath) const
    {
        return spCtl->RowReady(spCtl->RowOf(strPath));
    }

    // Console first (the monitor takes the port), then USB-boot mode; back
    // once the controller counts the board ready.
    bench::VirtualBoard* AddReadyBoard(const QString& strPath, quint16 pid = 0xB1)
    {
        bench::BoardOptions o;
        o.usbPath = strPath;
        o.productId = pid;
        o.plugged = false;
        bench::VirtualBoard* b = spBench->addBoard(o);
        b->plugConsole();
        if (!WaitFor([&] { return PortBusyProbe().IsBusy(b->consoleLocation(), b->consoleName()); }))
            return nullptr;
        b->plugUsb();
        if (!WaitFor([&] { return IsReady(strPath); })) {
            qWarning("%s not ready: state %s, log %s", qPrintable(strPath), qPrintable(bench::stateName(b->state())),
                     qPrintable(lstLog.join(" | ")));
            return nullptr;
        }
        return b;
    }

    bool WaitStartable(int iBoards) const
    {
        return WaitFor([&] {
            return spCtl->IsImageCheckOk() && spCtl->ReadyCount() == static_cast<unsigned>(iBoards);
        });
    }
};

// The stable reason key of each result a spy on BoardResult saw, by board.
QMap<QString, QString> Reasons(const QSignalSpy& spy)
{
    QMap<QString, QString> out;
    for (const QList<QVariant>& args : spy) {
        const auto outcome = args.at(2).value<BurnOutcome>();
        out[args.at(0).toString()] = QLatin1String(FailReasonKey(outcome.eReason));
    }
    return out;
}

} // namespace

class TestE2eController : public QObject
{
    Q_OBJECT
    QTemporaryDir work;
    std::unique_ptr<Headless> p;

private slots:
    void initTestCase()
    {
        // Nothing here may need a window system: there is none.
        QVERIFY(!qobject_cast<QGuiApplication*>(QCoreApplication::instance()));
        // Diagnostic and per-board logs go below the working directory.
        QVERIFY(QDir::setCurrent(work.path()));
    }
    void init()
    {
        p = std::make_unique<Headless>();
    }
    void cleanup()
    {
        p->Destroy();
        p.reset();
    }

    void wholeRun()
    {
        QVERIFY(p->Create());
        QVERIFY(p->WaitFor([&] { return p->LogHas("选择VQ7350成功") && p->LogHas("检测完成"); }));

        using bench::FaultKind;
        using bench::Stage;
        struct Case {
            const char* path;
            bool bFault;
            FaultKind kind;
            Stage stage;
            int index;
            const char* reason;
        };
        const Case cases[] = {
            {"1-1", false, FaultKind::UsbUnplug, Stage::BurnImage, 0, "ok"},
            {"1-2", false, FaultKind::UsbUnplug, Stage::BurnImage, 0, "ok"},
            {"1-3", true, FaultKind::UsbUnplug, Stage::BurnImage, 3, "usb_lost"},
            {"1-4", true, FaultKind::CrcVerifyFailed, Stage::BurnImage, 2, "transfer_error"},
        };
        QSignalSpy rows(p->spCtl.get(), &BurnRunController::RowChanged);
        QMap<QString, bench::VirtualBoard*> boards;
        QMap<QString, QString> expected;
        for (const Case& c : cases) {
            bench::VirtualBoard* b = p->AddReadyBoard(c.path);
            QVERIFY2(b, c.path);
            if (c.bFault) {
                bench::Fault f;
                f.kind = c.kind;
                f.stage = c.stage;
                f.index = c.index;
                f.count = 1;
                b->addFault(f);
            }
            boards[c.path] = b;
            expected[c.path] = c.reason;
        }
        QVERIFY(p->WaitStartable(4));
        // Every board has its row, paired with its own console and ready.
        for (const Case& c : cases) {
            const int iRow = p->spCtl->RowOf(c.path);
            QVERIFY2(iRow >= 0 && p->spCtl->Tracker(iRow), c.path);
            QCOMPARE(p->spCtl->Tracker(iRow)->GetComName(), boards[c.path]->consoleName());
            bool bShown = false;
            for (const QList<QVariant>& args : rows)
                bShown = bShown
                    || (args.at(0).toInt() == iRow && args.at(1).toString() == c.path
                        && args.at(2).toString() == boards[c.path]->consoleName() && args.at(3).toBool());
            QVERIFY2(bShown, c.path);
        }

        QSignalSpy edit(p->spCtl.get(), &BurnRunController::SendEdit);
        QSignalSpy started(p->spCtl.get(), &BurnRunController::RunStarted);
        QSignalSpy results(p->spCtl.get(), &BurnRunController::BoardResult);
        QSignalSpy finished(p->spCtl.get(), &BurnRunController::RunFinished);
        QSignalSpy progress(p->spCtl.get(), &BurnRunController::BoardProgress);
        p->spCtl->Start();
        QVERIFY(p->spCtl->IsRunning());
        QCOMPARE(started.count(), 1);
        QStringList lstStarted = started.first().at(0).toStringList();
        lstStarted.sort();
        QCOMPARE(lstStarted, QStringList(expected.keys()));
        QCOMPARE(edit.count(), 1);
        QCOMPARE(edit.first().at(0).toBool(), false);

        QVERIFY(p->WaitFor([&] { return !p->spCtl->IsRunning(); }, kRunMs));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 2);
        QCOMPARE(finished.first().at(1).toInt(), 2);
        QCOMPARE(p->spCtl->SuccessCount(), 2);
        QCOMPARE(p->spCtl->FailCount(), 2);
        QCOMPARE(results.count(), 4);
        QCOMPARE(Reasons(results), expected);
        QCOMPARE(edit.count(), 2);
        QCOMPARE(edit.last().at(0).toBool(), true);
        QVERIFY(p->spCtl->RunningBoards().isEmpty());

        // A success is true: the set is on the board, and its progress comes
        // to 100 (the trackers' progress threads may report it after the result).
        for (const QList<QVariant>& args : results) {
            const QString strPath = args.at(0).toString();
            if (args.at(1).toBool())
                continue;
            QVERIFY2(e2e::HoldsSet(boards[strPath], false), qPrintable(strPath));
            float fMax = 0;
            QVERIFY2(p->WaitFor([&] {
                         for (const QList<QVariant>& pr : progress)
                             if (pr.at(1).toString() == strPath)
                                 fMax = qMax(fMax, pr.at(3).toFloat());
                         return fMax == 100.0f;
                     }),
                     qPrintable(QString("%1 at %2").arg(strPath).arg(fMax)));
        }

        // One record per board, with its reason.
        recfix::Reader reader(ToolPaths::RecordsDatabase(p->strTool));
        QVERIFY(p->WaitFor([&] { return reader.Count("SELECT COUNT(*) FROM run_records") == 4; }));
        QMap<QString, QString> fromDb;
        for (const RunRecord& r : reader.All())
            fromDb[r.strDevPath] = r.strReasonKey;
        QCOMPARE(fromDb, expected);
    }

    void quitEndsRun()
    {
        QVERIFY(p->Create());
        QVERIFY(p->WaitFor([&] { return p->LogHas("检测完成"); }));
        // A slow eMMC keeps the boards burning.
        bench::BenchSettings s = p->spBench->settings();
        s.emmcBytesPerSecond = 64 * 1024;
        p->spBench->setSettings(s);
        const QStringList paths = {"2-1", "2-2"};
        for (const QString& path : paths)
            QVERIFY2(p->AddReadyBoard(path), qPrintable(path));
        QVERIFY(p->WaitStartable(2));

        // No chip switch while boards are ready: refused, the chip stays.
        QSignalSpy chip(p->spCtl.get(), &BurnRunController::ChipTypeChanged);
        QVERIFY(!p->spCtl->SetChipType(0));
        QCOMPARE(p->spCtl->ChipIndex(), 2);
        QCOMPARE(chip.count(), 1);
        QCOMPARE(chip.first().at(0).toInt(), 2);
        QVERIFY(p->WaitFor([&] { return p->LogHas("要切换芯片类型，请先移除ID列存在的设备(Reset/下电)"); }));

        QSignalSpy results(p->spCtl.get(), &BurnRunController::BoardResult);
        QSignalSpy finished(p->spCtl.get(), &BurnRunController::RunFinished);
        QSignalSpy progress(p->spCtl.get(), &BurnRunController::BoardProgress);
        p->spCtl->Start();
        QVERIFY(p->spCtl->IsRunning());
        QVERIFY(p->WaitFor([&] {
            QSet<QString> burning;
            for (const QList<QVariant>& args : progress)
                if (args.at(2).toInt() == ComClient::STATE_BURNING && args.at(3).toFloat() > 0)
                    burning << args.at(1).toString();
            return burning.size() == paths.size();
        }));

        // Quitting fails every board still running, at once, and ends the run.
        p->spCtl->Quit();
        QVERIFY(!p->spCtl->IsRunning());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.first().at(0).toInt(), 0);
        QCOMPARE(finished.first().at(1).toInt(), 2);
        QCOMPARE(Reasons(results), (QMap<QString, QString>{{"2-1", "quit"}, {"2-2", "quit"}}));
        recfix::Reader reader(ToolPaths::RecordsDatabase(p->strTool));
        QVERIFY(p->WaitFor([&] {
            return reader.Count("SELECT COUNT(*) FROM run_records WHERE reason_key = 'quit'") == 2;
        }));
        // A second quit, or one outside a run, does nothing.
        p->spCtl->Quit();
        QCOMPARE(results.count(), 2);
    }

    void choicesBeforeStart()
    {
        // A front end's own choices replace the stored ones before start-up:
        // they are checked and applied once, when the bench starts.
        QVERIFY(p->Create(QStringLiteral("./missing"), [&](BurnRunController* pCtl) {
            QVERIFY(pCtl->SetChipType(0));
            pCtl->SetImageSourceFolder(p->strTool + "/src");
        }));
        QCOMPARE(p->spCtl->ChipIndex(), 0);
        QVERIFY(p->WaitFor([&] { return p->LogHas("选择VQ7310成功") && p->LogHas("检测完成"); }));
        QVERIFY(!p->LogHas("不存在"));
        QVERIFY(p->AddReadyBoard("1-6", 0xB2));
        QVERIFY(p->WaitStartable(1));
    }

    void failedSetCheck()
    {
        QVERIFY(p->Create(QStringLiteral("./missing")));
        QVERIFY(p->WaitFor([&] { return p->LogHas("不存在"); }));
        QVERIFY(!p->spCtl->IsImageCheckOk());
        QVERIFY(p->AddReadyBoard("1-5"));
        // Ready boards, but no start on a set that failed its check.
        QSignalSpy prepared(p->spCtl.get(), &BurnRunController::RunPrepared);
        p->spCtl->Start();
        QVERIFY(!p->spCtl->IsRunning());
        QCOMPARE(prepared.count(), 0);
        QVERIFY(!p->spCtl->IsStartPending());
    }
};

QTEST_GUILESS_MAIN(TestE2eController)
#include "tst_e2e_controller.moc"
