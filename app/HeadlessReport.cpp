/*
 * Keeps the state of each board in a headless run and turns each call into a ReportEvent, which a
 * subclass writes as a JSON line or as live terminal lines. The calls update the board list and
 * the counters first and call Write last, because the terminal writer draws from that stored state
 * and not from the event. Started opens a board's burn, and Progress and Result are ignored for a
 * board that isn't burning. The terminal writer holds back frequent redraws, so its owner has to
 * call Flush from time to time and at the end.
 */
#include "app/HeadlessReport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace headless {

namespace {

QString Tr(const char* pszText)
{
    return QCoreApplication::translate("HeadlessRun", pszText);
}

// The progress texts of the page's device rows, in the same words.
QString RowText(BoardState eState, int iPercent)
{
    const QString strWord = QCoreApplication::translate("ComClient", "烧写");
    // The number fills %1 and the percent sign after it stays as text, so 45 gives "(45%)".
    const QString strBracket = QStringLiteral("(%1%)").arg(iPercent);
    switch (eState) {
    case BoardState::Success: return QCoreApplication::translate("ComClient", "%1完成").arg(strWord) + strBracket;
    case BoardState::Failed: return QCoreApplication::translate("ComClient", "%1失败").arg(strWord) + strBracket;
    case BoardState::Burning: return QCoreApplication::translate("ComClient", "正在%1").arg(strWord) + strBracket;
    default: return QString();
    }
}

QString CurrentTime()
{
    // Qt writes a local time without its offset. Setting the current offset explicitly leaves the
    // clock time alone and makes the ISO text end in one, such as +08:00.
    QDateTime now = QDateTime::currentDateTime();
    now.setOffsetFromUtc(now.offsetFromUtc());
    return now.toString(Qt::ISODateWithMs);
}

// Anything a board or a file name brought in is shown without the control
// characters that would move the cursor or change the terminal's state.
QString Printable(const QString& strText)
{
    QString out;
    out.reserve(strText.size());
    // This walks UTF-16 units. Surrogate halves belong to neither replaced category, so characters
    // beyond U+FFFF pass through whole.
    for (const QChar c : strText) {
        // A tab is a control character too, so it must be tested first to become a space. A line
        // break falls to the next branch and becomes U+FFFD, which keeps the text on one line.
        if (c == QLatin1Char('\t'))
            out += QLatin1Char(' ');
        else if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
                 c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            out += QChar(0xFFFD);
        else
            out += c;
    }
    return out;
}

// Takes a full code point, so callers must join surrogate pairs first. The ranges include both
// ends: U+70E7 lies in 4E00 to 9FFF and is wide, while ASCII is below the first range.
bool IsWide(uint uc)
{
    return (uc >= 0x1100 && uc <= 0x115F) || (uc >= 0x2E80 && uc <= 0x303E) || (uc >= 0x3041 && uc <= 0x33FF) ||
           (uc >= 0x3400 && uc <= 0x4DBF) || (uc >= 0x4E00 && uc <= 0x9FFF) || (uc >= 0xA000 && uc <= 0xA4CF) ||
           (uc >= 0xAC00 && uc <= 0xD7A3) || (uc >= 0xF900 && uc <= 0xFAFF) || (uc >= 0xFE30 && uc <= 0xFE4F) ||
           (uc >= 0xFF00 && uc <= 0xFF60) || (uc >= 0xFFE0 && uc <= 0xFFE6) || (uc >= 0x1F300 && uc <= 0x1F64F) ||
           (uc >= 0x20000 && uc <= 0x3FFFD);
}

int CharWidth(uint uc)
{
    const QChar::Category cat = QChar::category(uc);
    // Combining marks and format characters take no column of their own; counting them would push
    // the following columns out of line.
    if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing || cat == QChar::Other_Format)
        return 0;
    return IsWide(uc) ? 2 : 1;
}

QString Padded(const QString& strText, int iColumns)
{
    const int iWidth = TerminalReport::DisplayWidth(strText);
    // Padding counts columns, not characters: three Chinese characters take 6, so padding to 10
    // adds 4 spaces. Text that already fills the column still gets one space, so it cannot run
    // into the next one.
    return iWidth >= iColumns ? strText + QLatin1Char(' ') : strText + QString(iColumns - iWidth, QLatin1Char(' '));
}

}  // namespace

int ExitStatusOf(int iStarted, int iFailed)
{
    // With nothing started the failure count doesn't matter. Otherwise a single failure decides: 3
    // started and 1 failed gives kExitBoardFailed.
    if (iStarted <= 0)
        return kExitSetupError;
    return iFailed > 0 ? kExitBoardFailed : kExitAllGood;
}

// ------------------------------------------------------------------ Report

Report::Board& Report::BoardOf(const QString& strDev)
{
    // Boards keep the order in which they were first named, and an unknown device is added by
    // whichever call names it first. The returned reference points into the list, so don't hold it
    // across another BoardOf call, which may append.
    for (Board& board : lstBoards) {
        if (board.strDev == strDev)
            return board;
    }
    Board board;
    board.strDev = strDev;
    lstBoards.append(board);
    return lstBoards.last();
}

ReportEvent Report::EventOf(const char* pszEvent, const Board& board) const
{
    // Fields not set here keep their defaults (-1 or empty), which mark them as not applicable.
    ReportEvent event;
    event.strEvent = QLatin1String(pszEvent);
    event.strDev = board.strDev;
    event.strCom = board.strCom;
    return event;
}

void Report::Attached(const QString& strDev)
{
    Board& board = BoardOf(strDev);
    // Once a board is in the run, its burn state and result must not be overwritten by USB events.
    // The event itself is still written.
    if (!board.bInRun)
        board.eState = BoardState::Attached;
    Write(EventOf("attach", board));
}

void Report::Ready(const QString& strDev, const QString& strCom)
{
    Board& board = BoardOf(strDev);
    // An empty port name means unknown and must not wipe one learned earlier.
    if (!strCom.isEmpty())
        board.strCom = strCom;
    if (!board.bInRun)
        board.eState = BoardState::Ready;
    Write(EventOf("ready", board));
}

void Report::NotReady(const QString& strDev)
{
    Board& board = BoardOf(strDev);
    if (!board.bInRun)
        board.eState = BoardState::NotReady;
    Write(EventOf("not_ready", board));
}

void Report::Lost(const QString& strDev)
{
    Board& board = BoardOf(strDev);
    if (!board.bInRun)
        board.eState = BoardState::Lost;
    Write(EventOf("lost", board));
}

void Report::Started(const QString& strDev, const QString& strCom)
{
    Board& board = BoardOf(strDev);
    if (!strCom.isEmpty())
        board.strCom = strCom;
    // Burning opens the gate for Progress and Result. The percent starts at 0 and the start event
    // carries it, so Progress first reports at 1. Each call adds to the total, even for a board
    // started before.
    board.eState = BoardState::Burning;
    board.bInRun = true;
    board.iPercent = 0;
    ++iTotal;
    ReportEvent event = EventOf("start", board);
    event.iPercent = 0;
    Write(event);
}

void Report::Progress(const QString& strDev, double fPercent)
{
    Board& board = BoardOf(strDev);
    // NaN and infinity are dropped here, since converting NaN to int is undefined.
    if (board.eState != BoardState::Burning || !std::isfinite(fPercent))
        return;
    // Forward only: each whole percent of a burn is reported once.
    const int iPercent = static_cast<int>(std::floor(qBound(0.0, fPercent, 100.0)));
    // After 45.2 was reported as 45, a later 45.9 also floors to 45 and is dropped, as is any step
    // back.
    if (iPercent <= board.iPercent)
        return;
    board.iPercent = iPercent;
    ReportEvent event = EventOf("progress", board);
    event.iPercent = iPercent;
    Write(event);
}

void Report::Result(const QString& strDev, bool bFailed, const QString& strReason, const QString& strMessage)
{
    Board& board = BoardOf(strDev);
    if (board.eState != BoardState::Burning)
        return;  // one result per board of the run
    // Leaving Burning here shuts out late progress and a second result, so a board is counted once
    // per start.
    board.eState = bFailed ? BoardState::Failed : BoardState::Success;
    // A success shows 100 even if the last progress was lower; a failed board keeps the percent it
    // had reached.
    if (!bFailed)
        board.iPercent = 100;
    board.strMessage = strMessage;
    ++(bFailed ? iFail : iSuccess);
    ReportEvent event = EventOf("result", board);
    event.iPercent = board.iPercent;
    event.iResult = bFailed ? 1 : 0;
    event.strReason = strReason;
    event.strMessage = strMessage;
    Write(event);
}

void Report::Log(const QString& strMessage, bool bSuccess)
{
    ReportEvent event;
    event.strEvent = QStringLiteral("log");
    event.strMessage = strMessage;
    event.bError = !bSuccess;
    Write(event);
}

void Report::SetupError(const QString& strMessage)
{
    // Sent as a log event, so the terminal writer puts it on the error stream like other log
    // lines. The JSON writer uses bSetupError to copy it there.
    ReportEvent event;
    event.strEvent = QStringLiteral("log");
    event.strMessage = strMessage;
    event.bError = true;
    event.bSetupError = true;
    Write(event);
}

void Report::Summary(int iSuccessCount, int iFailCount, int iTotalCount, int iExit)
{
    // The counters are replaced before Write because the terminal's last line is built from them,
    // not from the event.
    iSuccess = iSuccessCount;
    iFail = iFailCount;
    iTotal = iTotalCount;
    ReportEvent event;
    event.strEvent = QStringLiteral("summary");
    event.iSuccess = iSuccessCount;
    event.iFail = iFailCount;
    event.iTotal = iTotalCount;
    event.iExit = iExit;
    Write(event);
}

void Report::SetPhase(const QString& strNewPhase)
{
    // Callers may set the phase on each check; an unchanged text causes no event and no redraw.
    if (strPhase == strNewPhase)
        return;
    strPhase = strNewPhase;
    ReportEvent event;
    event.strEvent = QStringLiteral("phase");
    event.strMessage = strNewPhase;
    Write(event);
}

// --------------------------------------------------------------- JSON Lines

JsonLinesReport::JsonLinesReport(QIODevice* pOutput, QIODevice* pError) : pOut(pOutput), pErr(pError) {}

QByteArray JsonLinesReport::Line(const ReportEvent& event, const QString& strTime)
{
    // QJsonObject sorts its keys, so the order of the inserts doesn't set the order in the output.
    QJsonObject obj;
    obj.insert(QStringLiteral("time"), strTime);
    obj.insert(QStringLiteral("event"), event.strEvent);
    if (!event.strDev.isEmpty())
        obj.insert(QStringLiteral("dev"), event.strDev);
    if (!event.strCom.isEmpty())
        obj.insert(QStringLiteral("com"), event.strCom);
    // 0 is a real percent and is written; only a negative value leaves the field out.
    if (event.iPercent >= 0)
        obj.insert(QStringLiteral("percent"), event.iPercent);
    if (event.iResult >= 0)
        obj.insert(QStringLiteral("result"), event.iResult == 0 ? QStringLiteral("success") : QStringLiteral("fail"));
    if (!event.strReason.isEmpty())
        obj.insert(QStringLiteral("reason"), event.strReason);
    if (!event.strMessage.isEmpty())
        obj.insert(QStringLiteral("message"), event.strMessage);
    if (event.strEvent == QLatin1String("log"))
        obj.insert(QStringLiteral("level"), event.bError ? QStringLiteral("error") : QStringLiteral("info"));
    if (event.strEvent == QLatin1String("summary")) {
        obj.insert(QStringLiteral("success"), event.iSuccess);
        obj.insert(QStringLiteral("fail"), event.iFail);
        obj.insert(QStringLiteral("total"), event.iTotal);
        obj.insert(QStringLiteral("exit"), event.iExit);
    }
    // Compact output escapes line breaks inside strings, so the added one is the only one and each
    // object stays on its line.
    return QJsonDocument(obj).toJson(QJsonDocument::Compact) + '\n';
}

void JsonLinesReport::Write(const ReportEvent& event)
{
    if (event.strEvent == QLatin1String("phase"))
        return;  // for the terminal reader only
    pOut->write(Line(event, CurrentTime()));
    // Line by line, so a script that follows the output sees each event now.
    if (auto* pFile = qobject_cast<QFileDevice*>(pOut))
        pFile->flush();
    if (event.bSetupError && pErr) {
        // JSON escapes control characters itself, but this copy is plain text and has to go
        // through Printable.
        pErr->write(Printable(event.strMessage).toUtf8() + '\n');
        if (auto* pFile = qobject_cast<QFileDevice*>(pErr))
            pFile->flush();
    }
}

// ----------------------------------------------------------------- terminal

TerminalReport::TerminalReport(QIODevice* pOutput, QIODevice* pError, std::function<int()> fnCols,
                               bool bErrSameTerminal, std::function<int()> fnHeight)
    : pOut(pOutput)
    , pErr(pError)
    , fnColumns(std::move(fnCols))
    , bErrOnTerminal(bErrSameTerminal)
    , fnRows(std::move(fnHeight))
{}

int TerminalReport::DisplayWidth(const QString& strText)
{
    int iWidth = 0;
    for (int i = 0; i < strText.size(); ++i) {
        uint uc = strText.at(i).unicode();
        // A valid pair is one character and is measured once; a lone surrogate half counts as one
        // column.
        if (strText.at(i).isHighSurrogate() && i + 1 < strText.size() && strText.at(i + 1).isLowSurrogate()) {
            uc = QChar::surrogateToUcs4(strText.at(i), strText.at(i + 1));
            ++i;
        }
        iWidth += CharWidth(uc);
    }
    return iWidth;
}

QString TerminalReport::Truncated(const QString& strText, int iColumns)
{
    int iWidth = 0;
    for (int i = 0; i < strText.size(); ++i) {
        uint uc = strText.at(i).unicode();
        int iLen = 1;
        if (strText.at(i).isHighSurrogate() && i + 1 < strText.size() && strText.at(i + 1).isLowSurrogate()) {
            uc = QChar::surrogateToUcs4(strText.at(i), strText.at(i + 1));
            iLen = 2;
        }
        const int iChar = CharWidth(uc);
        // A wide character that would cross the limit is left out whole: two Chinese characters
        // cut to 3 columns leave one, since 2 + 2 > 3. Cutting at i also never splits a surrogate
        // pair.
        if (iWidth + iChar > iColumns)
            return strText.left(i);
        iWidth += iChar;
        i += iLen - 1;
    }
    return strText;
}

QString TerminalReport::StateText(const Board& board) const
{
    switch (board.eState) {
    case BoardState::Attached: return Tr("接入");
    case BoardState::Ready: return Tr("可烧写");
    case BoardState::NotReady: return Tr("未进UBoot");
    case BoardState::Lost: return Tr("已移除");
    case BoardState::Burning: return Tr("烧写中");
    case BoardState::Success: return QCoreApplication::translate("ImageBurnWnd", "成功");
    case BoardState::Failed: return QCoreApplication::translate("ImageBurnWnd", "失败");
    }
    return QString();
}

QStringList TerminalReport::Lines() const
{
    QStringList lst;
    for (const Board& board : Boards()) {
        QString strText;
        if (board.bInRun) {
            strText = RowText(board.eState, board.iPercent);
            if (board.eState == BoardState::Failed && !board.strMessage.isEmpty())
                strText += QStringLiteral("  ") + board.strMessage;
        } else if (board.eState == BoardState::Ready && TotalCount() > 0) {
            // Some board has already started, so one that becomes ready now and isn't in the run
            // is shown as waiting for the next run.
            strText = Tr("等下一次运行");
        }
        const QString strCom = board.strCom.isEmpty() ? QStringLiteral("-") : board.strCom;
        // Both forms are four columns wide (7 gives two spaces and "7%"), so the text after them
        // lines up for boards in and out of the run.
        const QString strPercent = board.bInRun ? QStringLiteral("%1%").arg(board.iPercent, 3) : QStringLiteral("    ");
        lst << Printable(Padded(board.strDev, 12) + Padded(strCom, 12) + Padded(StateText(board), 10) + strPercent +
                         QStringLiteral("  ") + strText)
                   .trimmed();
    }
    // The counters must stay the last line: Draw drops lines from the top when the screen is too
    // low.
    lst << Printable(Tr("成功 %1   失败 %2   总共 %3").arg(SuccessCount()).arg(FailCount()).arg(TotalCount()) +
                     (Phase().isEmpty() ? QString() : QStringLiteral("   ") + Phase()));
    return lst;
}

void TerminalReport::Erase()
{
    // The cursor rests on the line below the live lines. The check for 0 matters because terminals
    // take a move up by 0 as 1, which would clear a line that isn't ours.
    if (iDrawnLines > 0) {
        // Up to the first live line, then clear to the end of the screen.
        pOut->write("\r\x1b[" + QByteArray::number(iDrawnLines) + "A\x1b[J");
        // The next Draw then starts at the cursor, below whatever was written meanwhile.
        iDrawnLines = 0;
    }
}

void TerminalReport::Draw()
{
    const int iColumns = fnColumns ? fnColumns() : 0;
    QByteArray ba;
    // Goes back up without clearing; each line below clears itself as it is rewritten.
    if (iDrawnLines > 0)
        ba += "\r\x1b[" + QByteArray::number(iDrawnLines) + "A";
    QStringList lst = Lines();
    // The cursor cannot go back above the screen's top: what is drawn fits
    // in it, one line left for the cursor.
    const int iRows = fnRows ? fnRows() : 0;
    // With 24 rows and 30 lines the last 23 are kept, from index 7 on.
    if (iRows > 1 && lst.size() > iRows - 1)
        lst = lst.mid(lst.size() - (iRows - 1));
    for (const QString& strLine : lst) {
        // One terminal line each (a wrapped line would spoil the redraw).
        const QString strShown = iColumns > 1 ? Truncated(strLine, iColumns - 1) : strLine;
        ba += "\x1b[2K" + strShown.toUtf8() + '\n';
    }
    // Removes what is left of a longer earlier drawing.
    ba += "\x1b[J";
    pOut->write(ba);
    if (auto* pFile = qobject_cast<QFileDevice*>(pOut))
        pFile->flush();
    // Must equal the number of line breaks just written, after the cut, or the next move up would
    // miss the first live line.
    iDrawnLines = lst.size();
    bPending = false;
    timerDraw.start();
}

void TerminalReport::Flush()
{
    if (bPending)
        Draw();
}

void TerminalReport::Write(const ReportEvent& event)
{
    if (event.strEvent == QLatin1String("log")) {
        if (bErrOnTerminal) {
            Erase();
            // The erase has to reach the terminal before the log text, which travels on another
            // stream; otherwise it could clear that text.
            if (auto* pFile = qobject_cast<QFileDevice*>(pOut))
                pFile->flush();
        }
        pErr->write(Printable(event.strMessage).toUtf8() + '\n');
        if (auto* pFile = qobject_cast<QFileDevice*>(pErr))
            pFile->flush();
        // With a separate error stream the live lines were not touched, so a redraw can wait for
        // Flush.
        if (bErrOnTerminal)
            Draw();
        else
            bPending = true;
        return;
    }
    bPending = true;
    const bool bNow = event.strEvent == QLatin1String("result") || event.strEvent == QLatin1String("summary") ||
                      event.strEvent == QLatin1String("start");
    // The first event draws at once because the timer isn't valid yet. After that, an event 30 ms
    // after a drawing only leaves bPending set, and a later event or Flush shows it; starts,
    // results and the summary don't wait.
    if (bNow || !timerDraw.isValid() || timerDraw.elapsed() >= 100)
        Draw();
}

}  // namespace headless
