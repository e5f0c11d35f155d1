#include "ui/MainWnd.h"

#include "burn/BurnRunController.h"
#include "config/GlobalClass.h"
#include "config/MiddleLayer.h"
#include "config/ToolPaths.h"
#include "log/Log.h"
#include "platform/DesktopOpen.h"
#include "platform/QuitSignals.h"
#include "platform/ScreenWatch.h"
#include "platform/ThreadName.h"
#include "platform/UiLanguage.h"
#include "ui/ConfirmQuitWnd.h"
#include "ui/QtTexts.h"
#include "ui_MainWnd.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>
#include <QTranslator>

namespace {
constexpr int kMaxPaneLines = 100;
constexpr int kNoMaxSize = 16777215;

bool IsEnglish()
{
    return GlobalClass::GetInstance()->iLanguage == LANGUAGE_EN;
}

QSize PrimaryScreenSize()
{
    QScreen* pScreen = QGuiApplication::primaryScreen();
    return pScreen ? pScreen->geometry().size() : QSize();
}

QRect PrimaryScreenArea()
{
    QScreen* pScreen = QGuiApplication::primaryScreen();
    return pScreen ? pScreen->availableGeometry() : QRect();
}
}  // namespace

MainWnd::MainWnd(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::QMainWnd>())
{
    ui->setupUi(this);
    // No button of the window is pressed by Return unless the operator made
    // it the default: a stray Return must not browse, start or switch anything.
    for (QPushButton* pButton : findChildren<QPushButton*>())
        pButton->setAutoDefault(false);
    InitWindow();

    connect(ui->objTitleGui, &TitleGui::CloseWnd, this, &MainWnd::SlotCloseWnd);
    connect(ui->objTitleGui, &TitleGui::SwLanguage, this, &MainWnd::SetLanguage);
    connect(this, &MainWnd::SendLog, this, &MainWnd::SetInLog);
    connect(ui->objPage0, &ImageBurnWnd::SendLog, this, &MainWnd::SetInLog);
    connect(this, &MainWnd::UpdateLog, this, &MainWnd::SlotSetLog);
    connect(ui->btnJump, &QPushButton::clicked, this, &MainWnd::JumpLog);
    connect(ui->btnClear, &QPushButton::clicked, this, static_cast<void (MainWnd::*)()>(&MainWnd::ClearLog));
    connect(ui->objBtnShowLog, &QPushButton::clicked, this, &MainWnd::ShowLogWnd);
    connect(ui->objPage0, &ImageBurnWnd::SendEdit, this, &MainWnd::SetPageEditable);
    connect(this, &MainWnd::InitFinish, ui->objPage0, &ImageBurnWnd::StartUsbboot);
    pScreenWatch = new ScreenWatch(this);
    connect(pScreenWatch, &ScreenWatch::PrimaryScreenChanged, this, &MainWnd::AdjustSize);
    pQuitWatch = new QuitSignalWatch(this);
    connect(pQuitWatch, &QuitSignalWatch::QuitRequested, this, &MainWnd::QuitOnSignal);

    bQuit = false;
    thrLog = std::thread(&MainWnd::LogThreadProc, this);

    // A diagnostic log that cannot be written is said once in the pane; the
    // tool runs on without it. The report may come from the log's thread.
    SetLogProblemReporter([this](const std::string& strWhat) {
        emit SendLog(tr("USB日志无法写入(%1)，工具继续运行，日志会有缺失").arg(QString::fromLocal8Bit(strWhat.c_str())),
                     false);
    });

    emit InitFinish();

    // The first keyboard focus goes to the page, on the chip type in force,
    // where Space changes nothing.
    for (QRadioButton* pChip : ui->objPage0->findChildren<QRadioButton*>()) {
        if (pChip->isChecked()) {
            pChip->setFocus(Qt::OtherFocusReason);
            break;
        }
    }

    if (!IsChinesePrcUiLanguage()) {
        emit SendLog(tr("温馨提示: "
                        "英文操作系统请使用英文镜像路径或按使用说明修改区域设置后使用中文路径,否则会升级或烧写失败!!!"),
                     false);
    }

    // A settings file that could not be read was kept aside at start.
    std::string strBad;
    bool bKept = false;
    if (GlobalClass::GetInstance()->pMiddleLayer->TakeXmlBadFileNotice(strBad, bKept)) {
        const QString strPath = QString::fromLocal8Bit(strBad.c_str());
        if (bKept)
            emit SendLog(tr("设置文件%1有错误，已移到%2，设置已恢复").arg(strPath, strPath + QStringLiteral(".bad")),
                         false);
        else
            emit SendLog(tr("设置文件%1有错误，无法移动，设置已恢复，不会改写该文件").arg(strPath), false);
    }
}

MainWnd::~MainWnd()
{
    SetLogProblemReporter(nullptr);
    bQuit = true;
    GlobalClass::GetInstance()->hLogEvent->Set();
    if (thrLog.joinable())
        thrLog.join();
    // The pane's last contents go to the daily file; the pane itself stays.
    SaveLogText();
}

void MainWnd::SetTranslator(QTranslator* p)
{
    pTranslator = p;
}

void MainWnd::SetQtTranslator(QTranslator* p)
{
    pQtTranslator = p;
}

QSize MainWnd::StartSize(const QSize& screen)
{
    float fw = 0.7f;
    float fh = 0.7f;
    if (screen.width() == 800) {
        fw = 1.0f;
        fh = 0.9f;
    } else if (screen.width() > 3000) {
        fw = 0.4f;
        fh = 0.5f;
    }
    return QSize(static_cast<int>(screen.width() * fw), static_cast<int>(screen.height() * fh));
}

QSize MainWnd::NeededSize() const
{
    // What the window's layout needs to show the whole page: the page sits in
    // a scroll area, whose own minimum says nothing about the page's needs.
    // The page's height is its preferred one: below it, the grid squeezes the
    // rows its buttons span and the device tree shrinks to a row or two.
    QSize need = layout()->totalMinimumSize();
    const QSize area = ui->objPageArea->minimumSizeHint();
    need.rwidth() += qMax(0, ui->objPage0->minimumSizeHint().width() - area.width());
    need.setHeight(qMax(need.height(), ui->objTitleGui->minimumHeight() + ui->objPage0->sizeHint().height()));
    return need;
}

void MainWnd::UpdateMinimumSize()
{
    // Never below what the layout needs, never above the screen: on a screen
    // too small for the whole page, the page scrolls.
    // The page itself never gets less than its preferred height, so that on a
    // small screen it scrolls instead of squeezing.
    const int iPageHeight = ui->objPage0->sizeHint().height();
    if (ui->objPage0->minimumHeight() != iPageHeight)
        ui->objPage0->setMinimumHeight(iPageHeight);
    QSize min = szRule.expandedTo(NeededSize());
    if (rcScreen.isValid())
        min = min.boundedTo(rcScreen.size() - FrameExtra());
    const QSize szBefore = size();
    if (min != minimumSize())
        setMinimumSize(min);  // grows a smaller window
    if (width() < min.width() || height() < min.height())
        resize(size().expandedTo(min));
    // Grown for the layout: brought back onto the screen. A window the
    // operator moved partly off the screen is otherwise left where it is.
    if (size() != szBefore)
        KeepOnScreen();
}

QSize MainWnd::FrameExtra() const
{
    // What the window manager's frame adds around the window, once shown.
    return isVisible() ? frameGeometry().size() - size() : QSize(0, 0);
}

void MainWnd::KeepOnScreen()
{
    if (!rcScreen.isValid() || !isVisible())
        return;
    const QRect rcFrame = frameGeometry();
    QPoint pt = rcFrame.topLeft();
    if (rcFrame.right() > rcScreen.right())
        pt.setX(rcScreen.right() - rcFrame.width() + 1);
    if (rcFrame.bottom() > rcScreen.bottom())
        pt.setY(rcScreen.bottom() - rcFrame.height() + 1);
    pt.setX(qMax(pt.x(), rcScreen.left()));
    pt.setY(qMax(pt.y(), rcScreen.top()));
    if (pt != rcFrame.topLeft())
        move(pt);
}

void MainWnd::FitToScreen(const QRect& rcAvail)
{
    rcScreen = rcAvail;
    szRule = szRule.boundedTo(rcAvail.size());
    // The current size stays when it still fits the new screen.
    const QSize szKeep = size();
    UpdateMinimumSize();
    resize(szKeep.expandedTo(minimumSize()).boundedTo(rcAvail.size() - FrameExtra()));
    KeepOnScreen();
}

void MainWnd::InitWindow()
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);
    // Opens at the start size and can grow, but not shrink below it (nor
    // below what the layout needs).
    rcScreen = PrimaryScreenArea();
    szRule = StartSize(PrimaryScreenSize());
    resize(szRule);
    setMaximumSize(kNoMaxSize, kNoMaxSize);
    ui->objPage0->installEventFilter(this);
    UpdateMinimumSize();

    QFile css(QStringLiteral(":/style/blue.css"));
    if (css.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(css.readAll()));

    const QString strLogDir = ToolPaths::LogPaneFolder(ToolFolder());
    // The archive would be lost silently without its folder.
    QDir().mkpath(strLogDir);
    ui->objLogPath->setText(strLogDir);
    ui->objLogPath->setToolTip(strLogDir);
    ui->objLogPath->setReadOnly(true);
    ui->objText->setReadOnly(true);

    ui->objLogWnd->hide();
    UpdateLogButton();
}

void MainWnd::UpdateLogButton()
{
    const bool bEnglish = IsEnglish();
    if (ui->objLogWnd->isVisibleTo(this)) {
        ui->objBtnShowLog->setText(QStringLiteral(">"));
        ui->objBtnShowLog->setToolTip(bEnglish ? QStringLiteral("Hide log") : QStringLiteral("隐藏日志"));
    } else {
        ui->objBtnShowLog->setText(QStringLiteral("<"));
        ui->objBtnShowLog->setToolTip(bEnglish ? QStringLiteral("Show log") : QStringLiteral("显示日志"));
    }
}

void MainWnd::SetInLog(QString strLog, bool bSuccess)
{
    auto global = GlobalClass::GetInstance();
    {
        std::lock_guard<std::mutex> lock(global->mtxLog);
        lstLog.push_back(LogItem{strLog, bSuccess});
    }
    global->hLogEvent->Set();
}

void MainWnd::LogThreadProc()
{
    SetCurrentThreadName("log pane");
    auto global = GlobalClass::GetInstance();
    for (;;) {
        global->hLogEvent->Wait(Event::kInfinite);
        if (bQuit)
            return;
        // One wake-up drains everything queued before it.
        for (;;) {
            std::lock_guard<std::mutex> lock(global->mtxLog);
            if (lstLog.empty())
                break;
            const LogItem item = lstLog.front();
            lstLog.pop_front();
            const QString strText = QStringLiteral("---") + QString::fromLocal8Bit(global->GetTimeText()) +
                                    QStringLiteral("---\n") + item.strLog;
            emit UpdateLog(strText, item.bSuccess);
        }
    }
}

void MainWnd::SlotSetLog(QString strLog, bool bSuccess)
{
    if (ui->objText->document()->lineCount() > kMaxPaneLines)
        ClearLog(true);
    ui->objText->setTextColor(bSuccess ? QColor(Qt::black) : QColor(Qt::red));
    ui->objText->append(strLog);
    if (!bSuccess && !ui->objLogWnd->isVisibleTo(this))
        ShowLogWnd();
}

void MainWnd::SaveLogText()
{
    GlobalClass::GetInstance()->WriteTextLog(ui->objLogPath->text().toLocal8Bit(), ui->objText->toPlainText().toUtf8());
}

void MainWnd::ClearLog()
{
    ClearLog(true);
}

void MainWnd::ClearLog(bool bClear)
{
    if (!bClear)
        return;
    SaveLogText();
    ui->objText->clear();
}

void MainWnd::JumpLog()
{
    const QString strPath = ui->objLogPath->text();
    if (!strPath.isEmpty())
        OpenWithDesktop(strPath);
}

void MainWnd::ShowLogWnd()
{
    ui->objLogWnd->setVisible(!ui->objLogWnd->isVisibleTo(this));
    UpdateLogButton();
}

void MainWnd::AdjustSize()
{
    QScreen* pScreen = screen() ? screen() : QGuiApplication::primaryScreen();
    if (pScreen)
        FitToScreen(pScreen->availableGeometry());
}

void MainWnd::SetPageEditable(bool bEdit)
{
    ui->objTitleGui->SetLanguageEnabled(bEdit);
}

void MainWnd::SlotCloseWnd()
{
    close();
}

void MainWnd::SetLanguage(LANGUAGE language)
{
    const QString strFile = language == LANGUAGE_EN ? QStringLiteral(":/style/language/tool_en.qm")
                                                    : QStringLiteral(":/style/language/tool_zh.qm");
    auto global = GlobalClass::GetInstance();
    // Set before the reload: the windows pick some texts by this value while
    // they re-apply their texts.
    global->iLanguage = language;
    if (pQtTranslator)
        LoadQtTexts(*pQtTranslator, language);
    if (pTranslator)
        pTranslator->load(strFile);
    global->pMiddleLayer->SetXmlLanguage(ToolPaths::SettingsFile(ToolFolder()).toLocal8Bit().toStdString(), language);
}

void MainWnd::keyPressEvent(QKeyEvent* event)
{
    // Neither closes the window nor presses a button.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter)
        return;
    // Return presses the button that has the keyboard focus (no button is
    // pressed by Return from elsewhere, as none is auto-default).
    if (event->key() == Qt::Key_Return && event->modifiers() == Qt::NoModifier) {
        auto* pButton = qobject_cast<QPushButton*>(focusWidget());
        if (pButton && pButton->isEnabled() && pButton->isVisible() && !pButton->isDefault()) {
            pButton->click();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

void MainWnd::QuitOnSignal()
{
    bQuitBySignal = true;
    if (pConfirm) {
        pConfirm->accept();  // the question that is up is answered "退出"
        return;
    }
    close();
}

void MainWnd::closeEvent(QCloseEvent* event)
{
    if (!ui->objPage0->IsRunning() || bQuitBySignal) {
        EndRunForQuit();
        event->accept();
        return;
    }
    ConfirmQuitWnd dlg(nullptr);
    pConfirm = &dlg;
    dlg.show();
    const int iResult = dlg.exec();
    pConfirm = nullptr;
    dlg.close();
    if (iResult == QDialog::Accepted || bQuitBySignal) {
        EndRunForQuit();
        event->accept();
    } else {
        event->ignore();
    }
}

void MainWnd::EndRunForQuit()
{
    // The boards still burning are reported failed, each with its result row,
    // its message and its run record, while the window can still show them.
    ui->objPage0->Controller()->Quit();
}

bool MainWnd::event(QEvent* event)
{
    const bool bResult = QDialog::event(event);
    // The layout has been activated by now: panels opened or closed, texts of
    // another language.
    if (event->type() == QEvent::LayoutRequest)
        UpdateMinimumSize();
    return bResult;
}

bool MainWnd::eventFilter(QObject* watched, QEvent* event)
{
    // The scroll area does not pass the page's new needs on.
    if (watched == ui->objPage0 && event->type() == QEvent::LayoutRequest)
        QMetaObject::invokeMethod(
            this, [this] { UpdateMinimumSize(); }, Qt::QueuedConnection);
    return QDialog::eventFilter(watched, event);
}

void MainWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        UpdateLogButton();
    }
    QDialog::changeEvent(event);
}

QString MainWnd::ToolFolder() const
{
    // The page's tool folder, so that the window and its page agree.
    return ui->objPage0->Controller()->ToolFolder();
}
