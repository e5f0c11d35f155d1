/*
 * Shows one ComClient as a table row with a progress bar, a port label and a button that pops up
 * the console log. Tracker signals drive the widgets, while board state and log path are read from
 * the tracker at the moment they are needed. A row built without a tracker still works but gets no
 * updates.
 */
#include "serial/ComClientRow.h"

#include "serial/ComClient.h"

#include "ui_ComClient.h"

#include <QEvent>
#include <QProgressBar>
#include <QPushButton>

ComClientRow::ComClientRow(ComClient* pTrackerIn, QWidget* parent)
    : QWidget(parent), ui(new Ui::ComClientClass), wndLog(nullptr), pTracker(pTrackerIn)
{
    ui->setupUi(this);
    // Hidden but still connected below, so a click made from code reaches the tracker.
    ui->objStartBurn->hide();
    ui->objComFlag->hide();
    connect(ui->objShowLog, &QPushButton::clicked, this, &ComClientRow::ShowLog);
    if (!pTrackerIn)
        return;
    // ComNameChanged reports later changes only, so the current name is fetched once here.
    ui->objComFlag->setText(pTrackerIn->GetComName());
    connect(ui->objStartBurn, &QPushButton::clicked, pTrackerIn, &ComClient::BurnBtnClicked);
    connect(pTrackerIn, &ComClient::SendProc, this, &ComClientRow::UpdateProgress);
    connect(pTrackerIn, &ComClient::ProgressCleared, this, [this] { ui->objProgressBar->setValue(0); });
    connect(pTrackerIn, &ComClient::ComNameChanged, ui->objComFlag, &QLabel::setText);
    connect(pTrackerIn, &ComClient::ConsoleShown, &wndLog, &UsbBootClientLogWnd::AppendLog);
    connect(pTrackerIn, &ComClient::ConsoleCleared, &wndLog, &UsbBootClientLogWnd::ClearText);
}

ComClientRow::~ComClientRow()
{
    // Frees only the holder of pointers; the widgets themselves are children of the row and go
    // with it.
    delete ui;
}

ComClient* ComClientRow::Tracker() const
{
    return pTracker.data();
}

void ComClientRow::UpdateProgress(float iProc)
{
    const int iState = pTracker ? pTracker->GetBurnState() : ComClient::STATE_IDLE;
    QString strStyle;
    const QString strText = ComClient::ProgressText(iProc, iState, &strStyle);
    // Re-styling costs a polish of the bar: only when the colour changes.
    if (!strStyle.isEmpty() && ui->objProgressBar->styleSheet() != strStyle)
        ui->objProgressBar->setStyleSheet(strStyle);
    ui->objProgressBar->setFormat(strText);
    // The cast drops the fraction: 37.9 fills the bar to 37.
    ui->objProgressBar->setValue(static_cast<int>(iProc));
}

void ComClientRow::ShowLog()
{
    // Changing window flags hides a visible window, so this must come before show().
    wndLog.setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    wndLog.SetLogPath(pTracker ? pTracker->GetLogPath() : QString());
    // Puts the popup's right edge at the button's left edge, just below it: button x 500, popup
    // width 400 gives x 100 in the row.
    const QPoint ptAt =
        mapToGlobal(QPoint(ui->objShowLog->x() - wndLog.width(), ui->objShowLog->y() + ui->objShowLog->height()));
    wndLog.show();
    wndLog.move(ptAt);
    wndLog.raise();
    wndLog.setFocus();
}

void ComClientRow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange && ui) {
        // retranslateUi puts the form's own texts back, which would overwrite the port name.
        const QString strPort = ui->objComFlag->text();
        ui->retranslateUi(this);
        ui->objComFlag->setText(strPort);
        // The progress text is drawn anew in the new language from the board's
        // state and the bar's value; a bar that never showed one keeps its own.
        if (ui->objProgressBar->format() != QStringLiteral("%p%")) {
            const int iValue = ui->objProgressBar->value();
            UpdateProgress(iValue >= 100 ? 100.0f : static_cast<float>(iValue));
        }
    }
    QWidget::changeEvent(event);
}
