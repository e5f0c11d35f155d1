// Draws the main window, as the tool starts, into a PNG file (argument 1);
// "en" as argument 2 draws it with the English texts.
// Run it on a real display server, e.g. under xvfb-run.

#include "app/GlobalClass.h"
#include "config/Language.h"
#include "ui/MainWnd.h"

#include <QApplication>
#include <QFontDatabase>
#include <QIcon>
#include <QPixmap>
#include <QTimer>
#include <QTranslator>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    app.setWindowIcon(QIcon(":/style/image/main.ico"));
    const int iFontId = QFontDatabase::addApplicationFont(":/style/font/NotoSansHans-Medium.otf");
    QFont font(QFontDatabase::applicationFontFamilies(iFontId).value(0));
    font.setPointSize(10);
    font.setFamily("Noto Sans S Chinese Medium");
    QApplication::setFont(font);
    RegisterLanguageMetaType();
    GlobalClass::GetInstance();

    const bool bEnglish = argc > 2 && QByteArray(argv[2]) == "en";
    GlobalClass::GetInstance()->iLanguage = bEnglish ? LANGUAGE_EN : LANGUAGE_ZH;
    QTranslator translator;
    translator.load(bEnglish ? ":/style/language/tool_en.qm" : ":/style/language/tool_zh.qm");
    app.installTranslator(&translator);

    MainWnd wnd(nullptr);
    wnd.SetTranslator(&translator);
    wnd.show();
    wnd.SetInLog(QStringLiteral("请核对检测到的串口数量后，再操作设备进USBBOOT模式"), false);
    wnd.SetInLog(QStringLiteral("接入设备 1-3"), true);

    int iRet = 1;
    QTimer::singleShot(1500, [&] {
        iRet = wnd.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
        app.quit();
    });
    app.exec();
    return iRet;
}
