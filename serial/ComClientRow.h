#pragma once

#include "serial/UsbBootClientLogWnd.h"

#include <QPointer>
#include <QWidget>

namespace Ui {
class ComClientClass;
}

class ComClient;

// One board's row in the burn page's device tree: a labelled progress bar
// that shows its tracker's progress, and a " 详细 " button that pops up the
// board's console window. The row only shows; the tracker (owned by the
// page's controller) decides. A row outlives nothing it needs: when its
// tracker goes, the row stays blank.
class ComClientRow : public QWidget
{
    Q_OBJECT
public:
    explicit ComClientRow(ComClient* pTracker, QWidget* parent = nullptr);
    ~ComClientRow() override;
    ComClientRow(const ComClientRow&) = delete;
    ComClientRow& operator=(const ComClientRow&) = delete;

    ComClient* Tracker() const;

public slots:
    // Draws a progress value in the tracker's state at the time it is drawn.
    void UpdateProgress(float iProc);

protected:
    // A language switch re-texts the row: its button and its progress text.
    void changeEvent(QEvent* event) override;

private slots:
    void ShowLog();

private:
    Ui::ComClientClass* ui = nullptr;
    UsbBootClientLogWnd wndLog;
    QPointer<ComClient> pTracker;
};
