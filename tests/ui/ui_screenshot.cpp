// Draws the main window into PNG files, for the operator's manual and the
// documentation:
//
//   ui_screenshot <folder> [zh|en] [<width>x<height>]
//
// writes, in the chosen language (default zh) on a screen of the given size
// (default 1366x768):
//   main.png    the window as the tool starts, its log pane open
//   panels.png  the advanced settings and the quick help open as well
//   remind.png  the image path reminder over the window
// It fails (exit code 1) when a picture cannot be written or when a text of
// the window does not fit its widget. It runs on any platform plugin,
// offscreen included; the build runs it on an empty virtual bench, so it sees
// no boards and no serial ports.

#include "config/GlobalClass.h"
#include "burn/ImageBurnWnd.h"
#include "config/Language.h"
#include "ui/MainWnd.h"
#include "ui/QtTexts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>
#include <QTranslator>

#include <cstdio>

namespace {

void Wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool Save(const QPixmap& pixmap, const QString& strPath)
{
    if (pixmap.save(strPath, "PNG"))
        return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(strPath));
    return false;
}

// Every visible label and button of the window shows its whole text.
bool TextsFit(QWidget& wnd, const char* scene)
{
    bool bFit = true;
    for (QWidget* w : wnd.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&wnd) || (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)))
            continue;
        // Widgets made narrower than their hint on purpose (the log button).
        const QSize need = w->minimumSizeHint().boundedTo(w->maximumSize());
        if (w->width() < need.width() || w->height() < need.height()) {
            std::fprintf(stderr, "%s: %s is %dx%d, its text needs %dx%d\n", scene, qPrintable(w->objectName()),
                         w->width(), w->height(), need.width(), need.height());
            bFit = false;
        }
    }
    return bFit;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_screenshot <folder> [zh|en] [<width>x<height>]\n");
        return 2;
    }
    const QString strFolder = QString::fromLocal8Bit(argv[1]);
    const bool bEnglish = argc > 2 && QByteArray(argv[2]) == "en";
    QSize screen(1366, 768);
    if (argc > 3) {
        const QRegularExpressionMatch m = QRegularExpression("^(\\d+)x(\\d+)$").match(QString(argv[3]));
        if (!m.hasMatch())
            return 2;
        screen = QSize(m.captured(1).toInt(), m.captured(2).toInt());
    }
    QDir().mkpath(strFolder);

    app.setWindowIcon(QIcon(":/style/image/main.ico"));
    const int iFontId = QFontDatabase::addApplicationFont(":/style/font/NotoSansHans-Medium.otf");
    QFont font(QFontDatabase::applicationFontFamilies(iFontId).value(0));
    font.setPointSize(10);
    font.setFamily("Noto Sans S Chinese Medium");
    QApplication::setFont(font);
    RegisterLanguageMetaType();
    GlobalClass::GetInstance()->iLanguage = bEnglish ? LANGUAGE_EN : LANGUAGE_ZH;
    QTranslator translator;
    translator.load(bEnglish ? ":/style/language/tool_en.qm" : ":/style/language/tool_zh.qm");
    app.installTranslator(&translator);
    QTranslator qtTranslator;
    LoadQtTexts(qtTranslator, bEnglish ? LANGUAGE_EN : LANGUAGE_ZH);
    app.installTranslator(&qtTranslator);

    MainWnd wnd(nullptr);
    wnd.SetTranslator(&translator);
    wnd.SetQtTranslator(&qtTranslator);
    // The window on a screen of the chosen size, at its start size.
    wnd.resize(MainWnd::StartSize(screen));
    wnd.FitToScreen(QRect(QPoint(0, 0), screen));
    wnd.show();
    // The page's start-up messages (of this machine: no boot-loader set, no
    // image folder) give way to those of a bench being set up.
    Wait(1500);
    wnd.findChild<QTextEdit*>("objText")->clear();
    auto* pPage = wnd.findChild<ImageBurnWnd*>("objPage0");
    const QString strImages = QStringLiteral("/home/operator/images/vq7350-emmc");
    pPage->findChild<QLineEdit*>("objFilePath")->setText(strImages);
    const auto Tr = [](const char* text) { return QCoreApplication::translate("ImageBurnWnd", text); };
    wnd.SetInLog(Tr("选择VQ7350成功"), true);
    wnd.SetInLog(Tr("检测完成！eMMC:选择镜像路径%1成功,路径下共有 %2 个镜像文件。").arg(strImages).arg(3), true);
    wnd.SetInLog(Tr("请核对检测到的串口数量后，再操作设备进USBBOOT模式"), false);
    Wait(300);
    auto* pLog = wnd.findChild<QTextEdit*>("objText");
    if (pLog && !pLog->isVisible())
        wnd.findChild<QPushButton*>("objBtnShowLog")->click();
    Wait(200);

    bool bOk = TextsFit(wnd, "main") && Save(wnd.grab(), strFolder + "/main.png");

    pPage->findChild<QPushButton*>("objAdvSet")->click();
    pPage->findChild<QPushButton*>("objBtnHelp")->click();
    Wait(300);
    bOk = TextsFit(wnd, "panels") && Save(wnd.grab(), strFolder + "/panels.png") && bOk;
    pPage->findChild<QPushButton*>("objAdvSet")->click();
    pPage->findChild<QPushButton*>("objBtnHelp")->click();
    Wait(200);
    wnd.resize(MainWnd::StartSize(screen));
    Wait(200);

    // The reminder is a window of its own: drawn onto the main window's
    // picture where it stands.
    pPage->BurnBtnClicked();
    Wait(300);
    QWidget* pRemind = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("BurnPathRemindWndClass") && w->isVisible())
            pRemind = w;
    if (pRemind) {
        QPixmap pixmap = wnd.grab();
        QPainter painter(&pixmap);
        const QPoint pt = pRemind->frameGeometry().topLeft() - wnd.frameGeometry().topLeft();
        painter.fillRect(QRect(QPoint(0, 0), pixmap.size()), QColor(0, 0, 0, 60));
        painter.drawPixmap(pt, pRemind->grab());
        painter.setPen(QColor(120, 120, 120));
        painter.drawRect(QRect(pt, pRemind->size()).adjusted(0, 0, -1, -1));
        painter.end();
        bOk = TextsFit(*pRemind, "remind") && Save(pixmap, strFolder + "/remind.png") && bOk;
        pRemind->close();
    } else {
        std::fprintf(stderr, "the reminder did not open\n");
        bOk = false;
    }
    return bOk ? 0 : 1;
}
