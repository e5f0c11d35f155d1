#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ConfirmQuitWndClass;
}

// Asks whether to quit while a burn run is in progress. exec() returns 1 for
// "退出" and 0 for "取消" or the window's close button.
class ConfirmQuitWnd : public QDialog
{
    Q_OBJECT
public:
    explicit ConfirmQuitWnd(QWidget* parent = nullptr);
    ~ConfirmQuitWnd() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void SlotQuit();
    void SlotCancel();

private:
    std::unique_ptr<Ui::ConfirmQuitWndClass> ui;
};
