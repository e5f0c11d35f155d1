#pragma once

#include "config/Language.h"

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

#include <atomic>
#include <list>
#include <memory>
#include <thread>

class ConfirmQuitWnd;
class QTranslator;
class QuitSignalWatch;
class ScreenWatch;

namespace Ui {
class QMainWnd;
}

// One message waiting for the log pane.
struct LogItem
{
    QString strLog;
    bool bSuccess = true;  // true: normal (black), false: failure (red)
};

// The tool's top-level window: custom title bar, the burn page and the
// collapsible log pane with its daily archive.
class MainWnd : public QDialog
{
    Q_OBJECT
public:
    explicit MainWnd(QWidget* parent = nullptr);
    ~MainWnd() override;

    // The translator installed by main; reloaded by a language switch.
    void SetTranslator(QTranslator* pTranslator);
    // The translator of Qt's own texts, installed by main; follows the switch.
    void SetQtTranslator(QTranslator* pQtTranslator);

    // The window size for a screen of the given size when the tool starts.
    static QSize StartSize(const QSize& screen);
    // Follows a new screen area (the screen without its panels): the current
    // size stays when it still fits, otherwise the window is fitted into it;
    // the minimum follows what the layout needs, up to the screen's size.
    void FitToScreen(const QRect& rcAvail);

signals:
    void SendLog(QString strLog, bool bSuccess);
    void UpdateLog(QString strLog, bool bSuccess);
    void InitFinish();

public slots:
    // Queues a message for the pane; callable from any thread.
    void SetInLog(QString strLog, bool bSuccess);
    // Saves the pane's text to the daily file and empties the pane (when
    // bClear is true).
    void ClearLog(bool bClear);
    // Enables or disables the language switch (off during a burn run).
    void SetPageEditable(bool bEdit);
    void SlotCloseWnd();
    void SetLanguage(LANGUAGE language);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void SlotSetLog(QString strLog, bool bSuccess);
    void JumpLog();
    void ClearLog();
    void ShowLogWnd();
    void AdjustSize();
    // The system asks the program to end (termination or hang-up signal):
    // close as "退出" would, without the quit question.
    void QuitOnSignal();

private:
    // The tool folder of the page (the executable's folder unless a caller
    // gave the page another one).
    QString ToolFolder() const;
    // Quitting during a run: the run ends as the headless run's Ctrl+C does.
    void EndRunForQuit();
    void InitWindow();
    QSize NeededSize() const;
    void UpdateMinimumSize();
    void KeepOnScreen();
    QSize FrameExtra() const;
    void UpdateLogButton();
    void SaveLogText();
    void LogThreadProc();

    std::unique_ptr<Ui::QMainWnd> ui;
    std::thread thrLog;
    std::list<LogItem> lstLog;
    std::atomic<bool> bQuit{false};
    QTranslator* pTranslator = nullptr;
    QTranslator* pQtTranslator = nullptr;
    ScreenWatch* pScreenWatch = nullptr;
    QSize szRule;    // the start size, the least the window is made
    QRect rcScreen;  // the screen area the window is fitted into
    QuitSignalWatch* pQuitWatch = nullptr;
    ConfirmQuitWnd* pConfirm = nullptr;  // the quit question while it is up
    bool bQuitBySignal = false;
};
