// The real tool as separate processes on a private X display: the single-
// instance guard, its message box in the stored language, and stale guards.
#include "XTestDisplay.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {
const char* const kMainTitle = "vq73x0_upgrade_tool";
const int kWindowWaitMs = 30000;
}

class TestEntry : public QObject
{
    Q_OBJECT

    XTestDisplay display;
    std::unique_ptr<QTemporaryDir> toolDir;
    std::vector<std::unique_ptr<QProcess>> procs;

    // A tool folder of its own: the executable, config/ and a private temp
    // folder, which also keeps the single-instance keys of this test apart.
    void MakeToolFolder(const QByteArray& settings)
    {
        toolDir = std::make_unique<QTemporaryDir>();
        QVERIFY(toolDir->isValid());
        const QString src = qEnvironmentVariable("TARVO_TEST_TOOL_DIR") + "/TarvoUpgradeTool";
        QVERIFY2(QFile::exists(src), qPrintable(src));
        QVERIFY(QFile::copy(src, toolDir->path() + "/TarvoUpgradeTool"));
        QVERIFY(QDir(toolDir->path()).mkpath("config"));
        QVERIFY(QDir(toolDir->path()).mkpath("images"));
        QVERIFY(QDir(toolDir->path()).mkpath("tmp"));
        if (!settings.isNull()) {
            QFile f(toolDir->path() + "/config/InitPara.xml");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(settings);
        }
    }

    QProcess* StartTool()
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TMPDIR", toolDir->path() + "/tmp");
        // No desktop session here: keep-awake must carry on without a bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + toolDir->path() + "/no-bus");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(toolDir->path());
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        p->start(toolDir->path() + "/TarvoUpgradeTool", QStringList());
        p->waitForStarted(10000);
        procs.push_back(std::move(p));
        return procs.back().get();
    }

    static QByteArray Settings(int language)
    {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root>\n\t<language>" + QByteArray::number(language)
            + "</language>\n</root>\n";
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(display.Start(), "Xvfb did not start");
    }

    void cleanup()
    {
        for (auto& p : procs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        procs.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!display.HasWindow(kMainTitle), 10000);
    }

    void secondCopyShowsBoxInStoredLanguage_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("title");
        QTest::newRow("english") << Settings(1) << "Tips";
        QTest::newRow("chinese") << Settings(0) << "提示";
        QTest::newRow("other number") << Settings(7) << "提示";
        QTest::newRow("no settings file") << QByteArray() << "提示";
    }

    void secondCopyShowsBoxInStoredLanguage()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, title);
        MakeToolFolder(settings);

        QProcess* first = StartTool();
        const unsigned long mainWnd = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY(mainWnd);

        QProcess* second = StartTool();
        const unsigned long box = display.WaitForWindow(title, kWindowWaitMs);
        QVERIFY2(box, qPrintable(title));
        QCOMPARE(second->state(), QProcess::Running);
        QVERIFY(display.RequestClose(box));
        QVERIFY(second->waitForFinished(kWindowWaitMs));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);

        // The first copy is untouched, and closing it ends it normally.
        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(display.RequestClose(mainWnd));
        QVERIFY(first->waitForFinished(kWindowWaitMs));
        QCOMPARE(first->exitCode(), 0);
    }

    void closedCopyLetsNextStart()
    {
        MakeToolFolder(Settings(0));
        QProcess* first = StartTool();
        const unsigned long w = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY(w);
        QVERIFY(display.RequestClose(w));
        QVERIFY(first->waitForFinished(kWindowWaitMs));

        QProcess* next = StartTool();
        const unsigned long w2 = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY(w2);
        QVERIFY(!display.HasWindow("提示"));
        QCOMPARE(next->state(), QProcess::Running);
        QVERIFY(display.RequestClose(w2));
        QVERIFY(next->waitForFinished(kWindowWaitMs));
    }

    void killedCopyDoesNotBlock()
    {
        MakeToolFolder(Settings(1));
        QProcess* first = StartTool();
        QVERIFY(display.WaitForWindow(kMainTitle, kWindowWaitMs));
        first->kill();   // SIGKILL: no clean-up of the guard at all
        QVERIFY(first->waitForFinished(kWindowWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!display.HasWindow(kMainTitle), 10000);

        QProcess* next = StartTool();
        const unsigned long w2 = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY(w2);
        QVERIFY(!display.HasWindow("Tips"));
        QCOMPARE(next->state(), QProcess::Running);

        // ... and the new copy is itself detected again.
        QProcess* third = StartTool();
        const unsigned long box = display.WaitForWindow("Tips", kWindowWaitMs);
        QVERIFY(box);
        QVERIFY(display.RequestClose(box));
        QVERIFY(third->waitForFinished(kWindowWaitMs));
        QCOMPARE(third->exitCode(), 0);

        // Closed normally, the copy takes its guard with it.
        QVERIFY(display.RequestClose(w2));
        QVERIFY(next->waitForFinished(kWindowWaitMs));
    }
};

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
