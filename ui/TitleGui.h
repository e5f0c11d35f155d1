#pragma once

#include "config/Language.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <memory>

namespace Ui {
class TitleGui;
}

// The main window's title bar: program name, language switch, help, minimise,
// maximise/restore and close. Dragging the bar moves the window it sits in;
// double-clicking it maximises or restores that window.
class TitleGui : public QWidget
{
    Q_OBJECT
public:
    explicit TitleGui(QWidget* parent = nullptr);
    ~TitleGui() override;

    // Enables or disables the language button (disabled during a burn run).
    void SetLanguageEnabled(bool bEnable);

    // The operator's manual next to the executable, in the current language.
    static QString HelpFilePath();

signals:
    void CloseWnd();
    void SwLanguage(LANGUAGE language);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private slots:
    void on_btnMenu_Max_clicked();
    void on_btnMenu_Min_clicked();
    void on_btnMenu_Help_clicked();
    void on_btnMenu_Close_clicked();
    void on_btnMenu_Language_clicked();

private:
    // The window the bar moves, maximises and minimises.
    QWidget* Target();
    void UpdateMaxToolTip();

    std::unique_ptr<Ui::TitleGui> ui;
    bool bPressed = false;
    QPoint ptDrag;
    bool bMax = false;
    QRect rcNormal;
};
