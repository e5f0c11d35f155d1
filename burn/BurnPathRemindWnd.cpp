/*
 * Shows a modal warning ahead of a burn. If the operator goes ahead, StartBurn is emitted and the
 * window closes; the close button closes it without that signal. The caller picks one of two
 * warning texts with SetTipMode and asks IsShowRemind whether the window is still wanted.
 */
#include "burn/BurnPathRemindWnd.h"

#include "ui_BurnPathRemindWnd.h"

#include <QEvent>

BurnPathRemindWnd::BurnPathRemindWnd(QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::BurnPathRemindWndClass>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_ShowModal);
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    bShowRemind = true;
    connect(ui->objBtnClose, &QPushButton::clicked, this, &BurnPathRemindWnd::CloseWnd);
    connect(ui->objBtnStart, &QPushButton::clicked, this, &BurnPathRemindWnd::Start);
    connect(ui->objRemind, &QCheckBox::toggled, this, &BurnPathRemindWnd::SetRemind);
}

BurnPathRemindWnd::~BurnPathRemindWnd() = default;

bool BurnPathRemindWnd::IsShowRemind() const
{
    return bShowRemind;
}

void BurnPathRemindWnd::SetTipMode(bool bUpdate)
{
    ui->objTipInfo->hide();
    ui->objUpdateTip->hide();
    if (bUpdate)
        ui->objUpdateTip->show();
    else
        ui->objTipInfo->show();
}

void BurnPathRemindWnd::CloseWnd()
{
    close();
}

void BurnPathRemindWnd::Start()
{
    emit StartBurn();
    close();
}

void BurnPathRemindWnd::SetRemind(bool bRemind)
{
    // The box asks for silence, so its value is inverted: a toggle to true stores false.
    bShowRemind = !bRemind;
}

void BurnPathRemindWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QWidget::changeEvent(event);
}
