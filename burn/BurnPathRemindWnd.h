#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class BurnPathRemindWndClass;
}

// Makes the operator confirm the image folder before a burn. The reminder can
// be switched off for the rest of the program's run; the choice is not stored.
class BurnPathRemindWnd : public QWidget
{
    Q_OBJECT
public:
    explicit BurnPathRemindWnd(QWidget* parent = nullptr);
    ~BurnPathRemindWnd() override;

    // Whether the reminder is to be shown before the next burn.
    bool IsShowRemind() const;
    // Shows the update warning (true) or the image path warning (false).
    void SetTipMode(bool bUpdate);

signals:
    void StartBurn();

protected:
    void changeEvent(QEvent* event) override;

private slots:
    void CloseWnd();
    void Start();
    void SetRemind(bool bRemind);

private:
    std::unique_ptr<Ui::BurnPathRemindWndClass> ui;
    bool bShowRemind = true;
};
