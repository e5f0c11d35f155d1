#include "app/HeadlessMain.h"

#include "app/HeadlessOptions.h"
#include "app/HeadlessReport.h"
#include "app/HeadlessRun.h"
#include "platform/KeepAwake.h"
#include "platform/QuitSignals.h"
#include "platform/SingleInstance.h"
#include "platform/Terminal.h"

#include <QCoreApplication>
#include <QFile>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace headless {

namespace {

void WriteLine(QFile& file, const QString& strText)
{
    file.write(strText.toUtf8() + (strText.endsWith(QLatin1Char('\n')) ? "" : "\n"));
    file.flush();
}

// On a terminal, Qt's own messages (warnings of a library, say) are written
// above the live lines as the log lines are, so that a line the redraw does
// not know of cannot spoil it. They may come from any thread: each is handed
// to the main thread's event loop.
class QtMessagesAbove
{
public:
    explicit QtMessagesAbove(Report* pTarget) : pReport(pTarget)
    {
        std::lock_guard<std::mutex> lock(Mutex());
        Active() = this;
        fnPrevious = qInstallMessageHandler(&Handle);
    }
    ~QtMessagesAbove()
    {
        QtMessageHandler fnKeep = nullptr;
        {
            std::lock_guard<std::mutex> lock(Mutex());
            Active() = nullptr;
            fnKeep = fnPrevious;
        }
        qInstallMessageHandler(fnKeep);
    }
    QtMessagesAbove(const QtMessagesAbove&) = delete;
    QtMessagesAbove& operator=(const QtMessagesAbove&) = delete;

private:
    static std::mutex& Mutex()
    {
        static std::mutex mtx;
        return mtx;
    }
    static QtMessagesAbove*& Active()
    {
        static QtMessagesAbove* p = nullptr;
        return p;
    }
    static void Handle(QtMsgType eType, const QMessageLogContext& context, const QString& strMsg)
    {
        // A message raised while one is being handed over is written as it is.
        static thread_local bool bInside = false;
        if (!bInside && eType != QtFatalMsg) {
            bInside = true;
            {
                std::lock_guard<std::mutex> lock(Mutex());
                if (QtMessagesAbove* pThis = Active()) {
                    Report* pTarget = pThis->pReport;
                    QMetaObject::invokeMethod(
                        &pThis->objContext, [pTarget, strMsg] { pTarget->Log(strMsg, false); }, Qt::QueuedConnection);
                    bInside = false;
                    return;
                }
            }
            bInside = false;
        }
        std::fprintf(stderr, "%s\n", strMsg.toLocal8Bit().constData());
        if (eType == QtFatalMsg)
            std::abort();
        Q_UNUSED(context);
    }

    Report* pReport;
    QObject objContext;  // lives on the main thread; what is still queued goes with it
    QtMessageHandler fnPrevious = nullptr;
};

}  // namespace

int RunHeadlessCommand(const QStringList& lstArgs, const QString& strToolFolder, int iLanguage)
{
    // A script that stops reading must not end the run half way: the
    // boards would be left without their results and records.
    terminal::IgnoreBrokenPipe();
    QFile out;
    QFile err;
    out.open(stdout, QIODevice::WriteOnly);
    err.open(stderr, QIODevice::WriteOnly);

    Options options;
    QString strText;
    switch (ParseOptions(lstArgs, options, strText)) {
    case ParseResult::Help: WriteLine(out, strText); return kExitAllGood;
    case ParseResult::Error: WriteLine(err, strText); return kExitSetupError;
    case ParseResult::Run: break;
    }

    // One copy per machine, with or without a window.
    SingleInstanceGuard guard;
    if (!guard.TryAcquire()) {
        WriteLine(err, QObject::tr("已有程序在运行!"));
        return kExitSetupError;
    }
    KeepAwake keepAwake;

    std::unique_ptr<Report> spReport;
    if (options.bJson || !terminal::IsTerminal(terminal::Stream::Out))
        spReport = std::make_unique<JsonLinesReport>(&out, &err);
    else
        spReport = std::make_unique<TerminalReport>(
            &out, &err, [] { return terminal::Columns(terminal::Stream::Out); },
            terminal::IsTerminal(terminal::Stream::Err), [] { return terminal::Rows(terminal::Stream::Out); });

    std::unique_ptr<QtMessagesAbove> spQtMessages;
    if (dynamic_cast<TerminalReport*>(spReport.get()))
        spQtMessages = std::make_unique<QtMessagesAbove>(spReport.get());

    int iExit = kExitSetupError;
    {
        HeadlessRun run(options, strToolFolder, iLanguage, spReport.get());
        // Termination, hang-up and Ctrl+C end the run as quitting the tool does.
        QuitSignalWatch quitWatch(nullptr, true);
        QObject::connect(&quitWatch, &QuitSignalWatch::QuitRequested, &run, [&run] { run.Interrupt(); });
        QObject::connect(
            &run, &HeadlessRun::Finished, QCoreApplication::instance(),
            [](int iStatus) { QCoreApplication::exit(iStatus); }, Qt::QueuedConnection);
        run.Begin();
        iExit = QCoreApplication::exec();
        if (run.ExitStatus() >= 0)
            iExit = run.ExitStatus();
    }
    spQtMessages.reset();
    spReport->Flush();
    return iExit;
}

}  // namespace headless
