// The real tool as separate processes on a private X display: the single-
// instance guard, its message box in the stored language, and stale guards.
#include "XTestDisplay.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

    // As the unprivileged user when bAsNobody (the test then runs as root).
    QProcess* StartTool(const QString& strTmpDir = QString(), bool bAsNobody = false)
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display.Name());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("TMPDIR", strTmpDir.isEmpty() ? toolDir->path() + "/tmp" : strTmpDir);
        // No desktop session here: keep-awake must carry on without a bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + toolDir->path() + "/no-bus");
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(toolDir->path());
        p->setProcessChannelMode(QProcess::ForwardedChannels);
        if (bAsNobody) {
            env.insert("HOME", toolDir->path() + "/tmp");
            p->setProcessEnvironment(env);
            // Its diagnostic log (below the working folder) apart from root's.
            p->setWorkingDirectory(toolDir->path() + "/tmp");
            p->start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups",
                                 toolDir->path() + "/TarvoUpgradeTool"});
        } else {
            p->start(toolDir->path() + "/TarvoUpgradeTool", QStringList());
        }
        p->waitForStarted(10000);
        procs.push_back(std::move(p));
        return procs.back().get();
    }

    QString SettingsFile() const { return toolDir->path() + "/config/InitPara.xml"; }

    static QByteArray ReadAll(const QString& strPath)
    {
        QFile f(strPath);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // The log pane's archive of today, which the window writes when it closes.
    QString PaneArchive() const
    {
        return toolDir->path() + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd") + ".txt";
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

    // The guard is one per machine: a second copy started with another
    // temporary folder, from another tool folder, still finds the first.
    void otherTempFolderAndToolFolderStillGuarded()
    {
        MakeToolFolder(Settings(1));
        QProcess* first = StartTool();
        const unsigned long w = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY(w);

        auto firstFolder = std::move(toolDir);
        MakeToolFolder(Settings(1));
        QTemporaryDir otherTmp;
        QVERIFY(otherTmp.isValid());
        QProcess* second = StartTool(otherTmp.path());
        const unsigned long box = display.WaitForWindow("Tips", kWindowWaitMs);
        QVERIFY(box);
        QVERIFY(display.RequestClose(box));
        QVERIFY(second->waitForFinished(kWindowWaitMs));
        QCOMPARE(second->exitCode(), 0);

        QCOMPARE(first->state(), QProcess::Running);
        QVERIFY(display.RequestClose(w));
        QVERIFY(first->waitForFinished(kWindowWaitMs));
    }

    // A copy of another user: root's running copy keeps an unprivileged
    // user's copy out, and once root's copy is killed the user's starts.
    void otherUsersCopy()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to start a copy as another user");
        MakeToolFolder(Settings(1));
        // The unprivileged user can reach the tool folder and its temp folder.
        for (const QString& d : {toolDir->path(), toolDir->path() + "/config", toolDir->path() + "/images"})
            QVERIFY(::chmod(QFile::encodeName(d).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(toolDir->path() + "/tmp").constData(), 01777) == 0);
        QVERIFY(::chmod(QFile::encodeName(SettingsFile()).constData(), 0644) == 0);

        QProcess* rootCopy = StartTool();
        QVERIFY(display.WaitForWindow(kMainTitle, kWindowWaitMs));
        QProcess* userCopy = StartTool(QString(), true);
        const unsigned long box = display.WaitForWindow("Tips", kWindowWaitMs);
        QVERIFY2(box, "the other user's copy did not see the running one");
        QVERIFY(display.RequestClose(box));
        QVERIFY(userCopy->waitForFinished(kWindowWaitMs));
        QCOMPARE(userCopy->exitCode(), 0);

        rootCopy->kill();   // SIGKILL: no clean-up at all
        QVERIFY(rootCopy->waitForFinished(kWindowWaitMs));
        QTRY_VERIFY_WITH_TIMEOUT(!display.HasWindow(kMainTitle), 10000);
        QProcess* next = StartTool(QString(), true);
        const unsigned long w = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY2(w, "the other user's copy did not start after root's was killed");
        QVERIFY(!display.HasWindow("Tips"));
        QVERIFY(display.RequestClose(w));
        QVERIFY(next->waitForFinished(kWindowWaitMs));
    }

    // Termination and hang-up (kill, shutdown, logout) close the window in
    // order: the process ends normally, the settings are written and the
    // guard is released for the next start.
    void quitSignalsCloseInOrder_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("SIGTERM") << int(SIGTERM);
        QTest::newRow("SIGHUP") << int(SIGHUP);
    }

    void quitSignalsCloseInOrder()
    {
        QFETCH(int, sig);
        // Only the language: a written file holds the whole device entry.
        MakeToolFolder(Settings(1));
        QProcess* first = StartTool();
        QVERIFY(display.WaitForWindow(kMainTitle, kWindowWaitMs));
        QVERIFY(::kill(static_cast<pid_t>(first->processId()), sig) == 0);
        QVERIFY(first->waitForFinished(kWindowWaitMs));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
        QCOMPARE(first->exitCode(), 0);
        const QByteArray written = ReadAll(SettingsFile());
        QVERIFY2(written.contains("<language>1</language>") && written.contains("<devcnt>1</devcnt>"),
                 written.constData());

        QProcess* next = StartTool();
        const unsigned long w2 = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY(w2);
        QVERIFY(!display.HasWindow("Tips"));
        QVERIFY(display.RequestClose(w2));
        QVERIFY(next->waitForFinished(kWindowWaitMs));
    }

    // A settings file that cannot be read: the tool starts (a FIFO would
    // make a plain open wait for ever), keeps the file aside as
    // InitPara.xml.bad, says so in the log pane and writes good settings at close.
    void badSettingsKeptAside_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("malformed") << "malformed";
        QTest::newRow("fifo") << "fifo";
    }

    void badSettingsKeptAside()
    {
        QFETCH(QString, kind);
        const QByteArray malformed = "<?xml version=\"1.0\"?>\n<root>\n\t<language>1</lang";
        MakeToolFolder(kind == "malformed" ? malformed : QByteArray());
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(SettingsFile()).constData(), 0644) == 0);

        QProcess* tool = StartTool();
        const unsigned long w = display.WaitForWindow(kMainTitle, kWindowWaitMs);
        QVERIFY2(w, "the tool did not start");
        const QString aside = SettingsFile() + ".bad";
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(aside).constData(), &st) == 0);
        if (kind == "fifo")
            QVERIFY(S_ISFIFO(st.st_mode));
        else
            QCOMPARE(ReadAll(aside), malformed);

        QVERIFY(display.RequestClose(w));
        QVERIFY(tool->waitForFinished(kWindowWaitMs));
        QCOMPARE(tool->exitCode(), 0);
        // Chinese, the default once the file is unreadable.
        QVERIFY(ReadAll(PaneArchive()).contains(
            QString("设置文件%1有错误，已移到%2，设置已恢复").arg(SettingsFile(), aside).toUtf8()));
        QVERIFY(ReadAll(SettingsFile()).contains("<devcnt>1</devcnt>"));
        if (kind == "malformed")
            QCOMPARE(ReadAll(aside), malformed);
    }
};

QTEST_GUILESS_MAIN(TestEntry)
#include "tst_entry.moc"
