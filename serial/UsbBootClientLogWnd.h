#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class UsbBootClientLogWndClass;
}

// One board's console output, shown as a small popup window. Each burn
// tracker keeps one and feeds it the console chunks of its board. The window
// keeps only the latest output (at most kMaxBlocks paragraphs and line
// breaks, kMaxChars characters), so its memory does not grow with a board
// that prints for ever; the board's full console text is in its log file,
// whose path the window shows.
class UsbBootClientLogWnd : public QWidget
{
    Q_OBJECT
public:
    explicit UsbBootClientLogWnd(QWidget* parent = nullptr);
    ~UsbBootClientLogWnd() override;

    // Appends one piece of console output as a new paragraph, black for normal
    // output and red for a failure. The text is always shown as plain text.
    void AppendLog(QString strLog, bool bSuccess);
    // Empties the console view.
    void ClearText();
    // The board's console log file, named in the window's note.
    void SetLogPath(const QString& strPath);

    static constexpr int kMaxBlocks = 10000;
    static constexpr int kMaxChars = 1 << 20;

protected:
    void changeEvent(QEvent* pEvent) override;

private:
    void TrimToTail();
    void UpdateNote();

    Ui::UsbBootClientLogWndClass* ui;
    QString strLogPath;
};
