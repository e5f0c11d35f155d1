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
#include <memory>

namespace headless {

namespace {

void WriteLine(QFile& file, const QString& strText)
{
    file.write(strText.toUtf8() + (strText.endsWith(QLatin1Char('\n')) ? "" : "\n"));
    file.flush();
}

} // namespace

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
    case ParseResult::Help:
        WriteLine(out, strText);
        return kExitAllGood;
    case ParseResult::Error:
        WriteLine(err, strText);
        return kExitSetupError;
    case ParseResult::Run:
        break;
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

    int iExit = kExitSetupError;
    {
        HeadlessRun run(options, strToolFolder, iLanguage, spReport.get());
        // Termination, hang-up and Ctrl+C end the run as quitting the tool does.
        QuitSignalWatch quitWatch(nullptr, true);
        QObject::connect(&quitWatch, &QuitSignalWatch::QuitRequested, &run, [&run] { run.Interrupt(); });
        QObject::connect(&run, &HeadlessRun::Finished, QCoreApplication::instance(),
                         [](int iStatus) { QCoreApplication::exit(iStatus); }, Qt::QueuedConnection);
        run.Begin();
        iExit = QCoreApplication::exec();
        if (run.ExitStatus() >= 0)
            iExit = run.ExitStatus();
    }
    spReport->Flush();
    return iExit;
}

} // namespace headless
