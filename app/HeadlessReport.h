#pragma once

#include "app/HeadlessOptions.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

namespace headless {

// What the run knows of one board.
enum class BoardState
{
    Attached,  // in USB-boot mode, its console not seen yet
    Ready,     // at the USB U-Boot prompt, can be burned
    NotReady,  // did not come up in time; must re-enter USB-boot mode
    Lost,      // its USB device went away
    Burning,
    Success,
    Failed,
};

// One thing that happened, as a report line tells it.
struct ReportEvent
{
    QString strEvent;          // attach, ready, not_ready, lost, start, progress, result, log, summary
    QString strDev;            // device path, empty where none applies
    QString strCom;            // console port, empty where unknown
    int iPercent = -1;         // whole percent, -1 where none applies
    int iResult = -1;          // 0 success, 1 fail, -1 none
    QString strReason;         // stable reason key of a result
    QString strMessage;        // operator text
    bool bError = false;       // a log line shown in red on the page
    bool bSetupError = false;  // why the run ends without a burn (also on the error stream)
    int iSuccess = 0, iFail = 0, iTotal = 0, iExit = -1;  // summary only
};

// Collects what a headless run reports about its boards and writes it out;
// the two ways of writing it are the subclasses. Progress is reported at most
// once per board and whole percent, going forward, and only while the board
// burns.
class Report
{
public:
    struct Board
    {
        QString strDev;
        QString strCom;
        BoardState eState = BoardState::Attached;
        int iPercent = 0;
        bool bInRun = false;
        QString strMessage;  // the last result message
    };

    virtual ~Report() = default;

    void Attached(const QString& strDev);
    void Ready(const QString& strDev, const QString& strCom);
    void NotReady(const QString& strDev);
    void Lost(const QString& strDev);
    void Started(const QString& strDev, const QString& strCom);
    void Progress(const QString& strDev, double fPercent);
    void Result(const QString& strDev, bool bFailed, const QString& strReason, const QString& strMessage);
    void Log(const QString& strMessage, bool bSuccess);
    // Why the run ends early; the reader sees it on the error stream too.
    void SetupError(const QString& strMessage);
    // The run's end: the counters and the exit status.
    void Summary(int iSuccess, int iFail, int iTotal, int iExit);
    // What the run waits for or does, for the reader on a terminal.
    void SetPhase(const QString& strPhase);
    // Writes what is still pending (a terminal redraw that was held back).
    virtual void Flush() {}

    const QList<Board>& Boards() const { return lstBoards; }
    int SuccessCount() const { return iSuccess; }
    int FailCount() const { return iFail; }
    int TotalCount() const { return iTotal; }

protected:
    virtual void Write(const ReportEvent& event) = 0;
    QString Phase() const { return strPhase; }

private:
    Board& BoardOf(const QString& strDev);
    ReportEvent EventOf(const char* pszEvent, const Board& board) const;

    QList<Board> lstBoards;
    int iSuccess = 0, iFail = 0, iTotal = 0;
    QString strPhase;
};

// JSON Lines: one object per event, each on a line of its own, written at
// once. Fields: time (local time, ISO 8601 with milliseconds and offset),
// event, and where they apply dev, com, percent, result, reason, message,
// level; the summary adds success, fail, total and exit.
class JsonLinesReport : public Report
{
public:
    // pErr, if given, also gets the set-up errors as plain lines.
    explicit JsonLinesReport(QIODevice* pOut, QIODevice* pErr = nullptr);
    static QByteArray Line(const ReportEvent& event, const QString& strTime);

protected:
    void Write(const ReportEvent& event) override;

private:
    QIODevice* pOut;
    QIODevice* pErr;
};

// A terminal: one live line per board and the counters, redrawn in place
// (at most every 100 ms; Flush draws what was held back); log lines go to the
// error stream above them.
class TerminalReport : public Report
{
public:
    // fnColumns: the terminal's width now (0 = unknown). bErrOnTerminal: the
    // error stream goes to the same terminal, so the live lines are taken
    // away while a log line is written and drawn again below it.
    // fnRows: its height now (0 = unknown); lines that do not fit are left
    // out from the top, the counters stay.
    TerminalReport(QIODevice* pOut, QIODevice* pErr, std::function<int()> fnColumns, bool bErrOnTerminal,
                   std::function<int()> fnRows = nullptr);
    void Flush() override;

    // The live lines as they are drawn now (without escapes).
    QStringList Lines() const;
    // Columns a text takes on a terminal (wide East Asian characters take two).
    static int DisplayWidth(const QString& strText);
    // The text cut to at most iColumns columns.
    static QString Truncated(const QString& strText, int iColumns);

protected:
    void Write(const ReportEvent& event) override;

private:
    void Draw();
    void Erase();
    QString StateText(const Board& board) const;

    QIODevice* pOut;
    QIODevice* pErr;
    std::function<int()> fnColumns;
    bool bErrOnTerminal;
    std::function<int()> fnRows;
    int iDrawnLines = 0;
    bool bPending = false;
    QElapsedTimer timerDraw;
};

// The exit status of a run that started iStarted boards of which iFailed failed.
int ExitStatusOf(int iStarted, int iFailed);

}  // namespace headless
