#pragma once

#include <QString>
#include <QWidget>

namespace Ui {
class UsbBootClientLogWndClass;
}

// One board's console output, shown as a small popup window. Each burn
// tracker keeps one and feeds it the console chunks of its board.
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

private:
    Ui::UsbBootClientLogWndClass* ui;
};
