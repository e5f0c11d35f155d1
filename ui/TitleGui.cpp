#include "ui/TitleGui.h"

#include "config/GlobalClass.h"
#include "config/ToolPaths.h"
#include "platform/DesktopOpen.h"
#include "ui_TitleGui.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QMouseEvent>
#include <QScreen>

TitleGui::TitleGui(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TitleGui>())
{
    ui->setupUi(this);
}

TitleGui::~TitleGui() = default;

void TitleGui::SetLanguageEnabled(bool bEnable)
{
    ui->btnMenu_Language->setEnabled(bEnable);
    // The bar's text is white in every state: a disabled button is dimmed
    // into the bar's blue, so that it does not look usable during a run.
    ui->btnMenu_Language->setStyleSheet(bEnable ? QString() : QStringLiteral("color: rgb(120, 165, 210);"));
}

QString TitleGui::HelpFilePath()
{
    // The manual is shipped beside the executable.
    return ToolPaths::ToolFolder() + tr("/TARVO升级烧写工具使用说明.docx");
}

QWidget* TitleGui::Target()
{
    return window();
}

void TitleGui::UpdateMaxToolTip()
{
    const bool bEnglish = GlobalClass::GetInstance()->iLanguage == LANGUAGE_EN;
    if (bMax)
        ui->btnMenu_Max->setToolTip(bEnglish ? QStringLiteral("Restore") : QStringLiteral("还原"));
    else
        ui->btnMenu_Max->setToolTip(bEnglish ? QStringLiteral("Max") : QStringLiteral("最大化"));
}

void TitleGui::on_btnMenu_Max_clicked()
{
    QWidget* pWnd = Target();
    if (bMax) {
        pWnd->setGeometry(rcNormal);
    } else {
        rcNormal = pWnd->geometry();
        QScreen* pScreen = pWnd->screen();
        if (pScreen)
            pWnd->setGeometry(pScreen->availableGeometry());
    }
    bMax = !bMax;
    UpdateMaxToolTip();
}

void TitleGui::on_btnMenu_Min_clicked()
{
    Target()->showMinimized();
}

void TitleGui::on_btnMenu_Help_clicked()
{
    const QString strPath = HelpFilePath();
    if (QFileInfo(strPath).isFile())
        OpenWithDesktop(strPath);
}

void TitleGui::on_btnMenu_Close_clicked()
{
    emit CloseWnd();
}

void TitleGui::on_btnMenu_Language_clicked()
{
    // The button names the language in force; a click switches to the other.
    LANGUAGE language = LANGUAGE_ZH;
    if (ui->btnMenu_Language->text() == QStringLiteral("中文")) {
        language = LANGUAGE_EN;
        ui->btnMenu_Language->setText(QStringLiteral("English"));
    } else {
        ui->btnMenu_Language->setText(QStringLiteral("中文"));
    }
    emit SwLanguage(language);
}

void TitleGui::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    bPressed = true;
    ptDrag = event->globalPos() - Target()->pos();
    event->accept();
}

void TitleGui::mouseMoveEvent(QMouseEvent* event)
{
    // A window maximised by the bar stays where it is.
    if (bPressed && event->buttons() != Qt::NoButton && !bMax) {
        Target()->move(event->globalPos() - ptDrag);
        event->accept();
    }
}

void TitleGui::mouseReleaseEvent(QMouseEvent*)
{
    bPressed = false;
}

void TitleGui::mouseDoubleClickEvent(QMouseEvent*)
{
    on_btnMenu_Max_clicked();
}

void TitleGui::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        UpdateMaxToolTip();
    }
    QWidget::changeEvent(event);
}
