// Run records of burns on the virtual bench delivered to a real PostgreSQL
// server (a throwaway cluster of pg_virtualenv, which this test runs in):
// the records of a run arrive; a server stopped in the middle of a run and
// started again gets every record of it exactly once.

#include "BenchPage.h"

#include "../records/PgFixture.h"

#include "config/GlobalClass.h"
#include "records/RecordsConfig.h"

#include <QApplication>
#include <QtTest>

#include <cstdio>

using namespace e2e;

class TestE2eRecordsPg : public QObject
{
    Q_OBJECT
    QTemporaryDir work;
    pgfix::Server server;

    QStringList ServerRows(const QString& strFolder)
    {
        QStringList rows;
        QSqlQuery q(server.Db());
        q.prepare("SELECT device_path, result, COUNT(*) FROM run_records WHERE image_folder = ?"
                  " GROUP BY device_path, result ORDER BY device_path");
        q.addBindValue(strFolder);
        if (q.exec())
            while (q.next())
                rows << q.value(0).toString() + "=" + q.value(1).toString() + "x" + q.value(2).toString();
        return rows;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(QDir::setCurrent(work.path()));
        GlobalClass::GetInstance();
        QString strError;
        QVERIFY2(server.Init(&strError), qPrintable(strError));
    }

    void runsDeliveredExactlyOnce()
    {
        BenchPage p;
        p.fnBeforePage = [&](const QString& tool) { server.WriteToolConfig(tool); };
        QVERIFY(p.Create());
        QVERIFY(p.WaitFor([&] { return p.LogHas("选择VQ7350成功") && p.LogHas("检测完成"); }));
        const QStringList paths = {"1-1", "1-2", "1-3", "1-4"};
        QList<bench::VirtualBoard*> boards;
        for (const QString& path : paths) {
            boards << p.AddReadyBoard(path);
            QVERIFY(boards.last());
        }
        bench::Fault f;
        f.kind = bench::FaultKind::UsbUnplug;
        f.stage = bench::Stage::BurnImage;
        f.index = 1;
        boards[3]->addFault(f);

        // First run: the records arrive.
        QVERIFY(p.WaitFor([&] { return p.Get<QPushButton>("StartBurn")->isEnabled(); }));
        p.ClickStart();
        QVERIFY(p.WaitFor([&] { return !p.spPage->IsRunning(); }, 180000));
        const QStringList first = {"1-1=successx1", "1-2=successx1", "1-3=successx1", "1-4=failx1"};
        QVERIFY(p.WaitFor([&] { return ServerRows(p.strSource) == first; }));

        // Second run, of the three boards still there: the server goes away
        // while they burn and comes back after the run.
        bench::BenchSettings s = p.spBench->settings();
        s.emmcBytesPerSecond = 512 * 1024;
        p.spBench->setSettings(s);
        QVERIFY(p.WaitFor([&] { return p.Get<QPushButton>("StartBurn")->isEnabled(); }));
        p.ClickStart();
        QVERIFY(p.spPage->IsRunning());
        QVERIFY(server.Stop());
        QVERIFY(p.WaitFor([&] { return !p.spPage->IsRunning(); }, 180000));
        QCOMPARE(p.Results(), QStringList({"1-1=成功", "1-2=成功", "1-3=成功"}));
        QVERIFY(p.WaitFor([&] { return p.LogHas("记录: 无法连接PostgreSQL"); }));
        QVERIFY(server.Start());
        const QStringList both = {"1-1=successx2", "1-2=successx2", "1-3=successx2", "1-4=failx1"};
        QVERIFY(p.WaitFor([&] { return ServerRows(p.strSource) == both; }, 60000));
        QVERIFY(p.WaitFor([&] { return p.LogHas("记录: 已连接PostgreSQL"); }));
        QCOMPARE(server.Count("SELECT COUNT(DISTINCT record_id) FROM run_records WHERE image_folder = ?", p.strSource), 7);
        p.Destroy();
    }
};

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("PGHOST") || qEnvironmentVariableIsEmpty("PGPORT")) {
        std::printf("SKIP: no PostgreSQL server; run this test through pg_virtualenv\n");
        return 77;
    }
    QApplication app(argc, argv);
    TestE2eRecordsPg t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_e2e_records_pg.moc"
