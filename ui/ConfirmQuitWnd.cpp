/*
 * Modal question with two outcomes: the quit button ends in accept(), the cancel button and Escape
 * in reject(), and that result is what exec() hands back.
 */
#include "ui/ConfirmQuitWnd.h"

#include "ui_ConfirmQuitWnd.h"

#include <QEvent>
#include <QKeyEvent>

ConfirmQuitWnd::ConfirmQuitWnd(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::ConfirmQuitWndClass>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_ShowModal);
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    connect(ui->objBtnQuit, &QPushButton::clicked, this, &ConfirmQuitWnd::SlotQuit);
    connect(ui->objBtnCancel, &QPushButton::clicked, this, &ConfirmQuitWnd::SlotCancel);
}

// Defined here because the unique_ptr needs the complete Ui class to delete it, and the header
// only forward-declares it.
ConfirmQuitWnd::~ConfirmQuitWnd() = default;

void ConfirmQuitWnd::SlotQuit()
{
    accept();
}

void ConfirmQuitWnd::SlotCancel()
{
    reject();
}

void ConfirmQuitWnd::keyPressEvent(QKeyEvent* event)
{
    // Escape answers "取消": the run goes on. The keypad Enter answers
    // nothing, so that no key quits by accident.
    if (event->key() == Qt::Key_Escape) {
        SlotCancel();
        return;
    }
    // Key_Enter is the keypad key alone; the main Return key arrives as Key_Return and still
    // reaches QDialog.
    if (event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void ConfirmQuitWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange)
        ui->retranslateUi(this);
    QDialog::changeEvent(event);
}
