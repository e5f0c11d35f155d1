#include "serial/UsbBootClientLogWnd.h"

#include "ui_UsbBootClientLogWnd.h"

#include <QColor>
#include <QEvent>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>

UsbBootClientLogWnd::UsbBootClientLogWnd(QWidget* parent) : QWidget(parent), ui(new Ui::UsbBootClientLogWndClass)
{
    ui->setupUi(this);
    ui->objBurnLog->setReadOnly(true);
    // A view of a console, not an editor: keeping undo steps for every chunk
    // would only grow memory with the board's output.
    ui->objBurnLog->setUndoRedoEnabled(false);
    UpdateNote();
}

UsbBootClientLogWnd::~UsbBootClientLogWnd()
{
    delete ui;
}

void UsbBootClientLogWnd::AppendLog(QString strLog, bool bSuccess)
{
    // Windows line ends become one break each.
    strLog.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));

    // Console bytes come from the board: they are inserted as plain text, so
    // markup in them is shown literally and never interpreted (no rich text,
    // no images or links loaded on a board's say-so). The editor's own
    // current colour is left as it was; only the inserted text is coloured.
    QTextCharFormat fmt;
    fmt.setForeground(QColor(bSuccess ? Qt::black : Qt::red));

    QTextCursor cursor(ui->objBurnLog->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (!ui->objBurnLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(strLog, fmt);
    cursor.endEditBlock();
    TrimToTail();
}

void UsbBootClientLogWnd::TrimToTail()
{
    QTextDocument* pDoc = ui->objBurnLog->document();
    const int iBlocks = pDoc->blockCount();
    const int iChars = pDoc->characterCount();
    if (iBlocks <= kMaxBlocks && iChars <= kMaxChars)
        return;
    // Cut a tenth below the bounds, so the front is not cut for every chunk.
    int iCut = 0;
    if (iBlocks > kMaxBlocks) {
        const int iFirstKept = std::min(iBlocks - 1, iBlocks - kMaxBlocks + kMaxBlocks / 10);
        iCut = pDoc->findBlockByNumber(iFirstKept).position();
    }
    if (iChars > kMaxChars) {
        const int iAt = iChars - kMaxChars + kMaxChars / 10;
        // Keep whole lines where the block allows, else cut inside one huge chunk.
        const QTextBlock block = pDoc->findBlock(iAt);
        int iPos = iAt;
        if (block.isValid() && block.position() < iAt && block.next().isValid())
            iPos = block.next().position();
        iCut = std::max(iCut, iPos);
    }
    iCut = std::min(iCut, iChars - 1);
    if (iCut <= 0)
        return;
    QTextCursor cursor(pDoc);
    cursor.setPosition(0);
    cursor.setPosition(iCut, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

void UsbBootClientLogWnd::SetLogPath(const QString& strPath)
{
    strLogPath = strPath;
    UpdateNote();
}

void UsbBootClientLogWnd::UpdateNote()
{
    ui->objLogFileNote->setText(strLogPath.isEmpty() ? tr("显示新的输出，以前的输出在该板的日志文件")
                                                     : tr("显示新的输出，以前的输出在日志文件: %1").arg(strLogPath));
    ui->objLogFileNote->setToolTip(strLogPath);
}

void UsbBootClientLogWnd::changeEvent(QEvent* pEvent)
{
    if (pEvent->type() == QEvent::LanguageChange)
        UpdateNote();
    QWidget::changeEvent(pEvent);
}

void UsbBootClientLogWnd::ClearText()
{
    ui->objBurnLog->clear();
}
