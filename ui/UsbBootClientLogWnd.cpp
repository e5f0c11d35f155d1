#include "ui/UsbBootClientLogWnd.h"

#include "ui_UsbBootClientLogWnd.h"

#include <QColor>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

UsbBootClientLogWnd::UsbBootClientLogWnd(QWidget* parent)
    : QWidget(parent), ui(new Ui::UsbBootClientLogWndClass)
{
    ui->setupUi(this);
    ui->objBurnLog->setReadOnly(true);
    // A view of a console, not an editor: keeping undo steps for every chunk
    // would only grow memory with the board's output.
    ui->objBurnLog->setUndoRedoEnabled(false);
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
}

void UsbBootClientLogWnd::ClearText()
{
    ui->objBurnLog->clear();
}
