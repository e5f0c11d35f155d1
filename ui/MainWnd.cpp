#include "ui/MainWnd.h"

#include "app/GlobalClass.h"
#include "app/MiddleLayer.h"
#include "log/Log.h"
#include "platform/DesktopOpen.h"
#include "platform/ScreenWatch.h"
#include "platform/UiLanguage.h"
#include "ui/ConfirmQuitWnd.h"
#include "ui_MainWnd.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QTextDocument>
#include <QTranslator>

namespace {
constexpr int kMaxPaneLines = 100;
constexpr int kNoMaxSize = 16777215;

QString SettingsPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/config/InitPara.xml");
}

bool IsEnglish()
{
    return GlobalClass::GetInstance()->iLanguage == LANGUAGE_EN;
}

QSize PrimaryScreenSize()
{
    QScreen* pScreen = QGuiApplication::primaryScreen();
    return pScreen ? pScreen->geometry().size() : QSize();
}
}

MainWnd::MainWnd(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::QMainWnd>())
{
    ui->setupUi(this);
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

    bQuit = false;
    thrLog = std::thread(&MainWnd::LogThreadProc, this);

    // A diagnostic log that cannot be written is said once in the pane; the
    // tool runs on without it. The report may come from the log's thread.
    SetLogProblemReporter([this](const std::string& strWhat) {
        emit SendLog(tr("USB日志无法写入(%1)，工具继续运行，日志会有缺失").arg(QString::fromLocal8Bit(strWhat.c_str())),
                     false);
    });

    emit InitFinish();

    if (!IsChinesePrcUiLanguage()) {
        emit SendLog(tr("温馨提示: 英文操作系统请使用英文镜像路径或按使用说明修改区域设置后使用中文路径,否则会升级或烧写失败!!!"),
                     false);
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

QSize MainWnd::ScreenChangeSize(const QSize& screen, double dScale)
{
    double fw = 0.5;
    double fh = 0.5;
    if (screen.width() == 800) {
        fw = 0.9;
        fh = 0.8;
    } else if (screen.width() > 3000) {
        fw = 0.4;
        fh = 0.5;
    }
    return QSize(static_cast<int>(screen.width() * dScale * fw), static_cast<int>(screen.height() * dScale * fh));
}

void MainWnd::ApplySize(const QSize& size)
{
    // Opens at this size, can grow but not shrink below it.
    setFixedSize(size);
    setMinimumSize(size);
    setMaximumSize(kNoMaxSize, kNoMaxSize);
}

void MainWnd::InitWindow()
{
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint);
    ApplySize(StartSize(PrimaryScreenSize()));

    QFile css(QStringLiteral(":/style/blue.css"));
    if (css.open(QIODevice::ReadOnly))
        setStyleSheet(QString::fromUtf8(css.readAll()));

    const QString strLogDir = QCoreApplication::applicationDirPath() + QStringLiteral("/logs/");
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
            const QString strText = QStringLiteral("---") + QString::fromLocal8Bit(global->GetTimeText())
                + QStringLiteral("---\n") + item.strLog;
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
    GlobalClass::GetInstance()->WriteTextLog(ui->objLogPath->text().toLocal8Bit(),
                                             ui->objText->toPlainText().toUtf8());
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
    QScreen* pScreen = screen();
    const double dScale = pScreen ? pScreen->logicalDotsPerInch() / 96.0 : 1.0;
    ApplySize(ScreenChangeSize(PrimaryScreenSize(), dScale));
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
    if (pTranslator)
        pTranslator->load(strFile);
    global->pMiddleLayer->SetXmlLanguage(SettingsPath().toLocal8Bit().toStdString(), language);
}

void MainWnd::keyPressEvent(QKeyEvent* event)
{
    // Neither closes the window nor presses a button.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Enter)
        return;
    QDialog::keyPressEvent(event);
}

void MainWnd::closeEvent(QCloseEvent* event)
{
    if (!ui->objPage0->IsRunning()) {
        event->accept();
        return;
    }
    ConfirmQuitWnd dlg(nullptr);
    dlg.show();
    const int iResult = dlg.exec();
    dlg.close();
    if (iResult == QDialog::Accepted)
        event->accept();
    else
        event->ignore();
}

void MainWnd::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        ui->retranslateUi(this);
        UpdateLogButton();
    }
    QDialog::changeEvent(event);
}
