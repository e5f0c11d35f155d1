#include "config/GlobalClass.h"
#include "config/MiddleLayer.h"
#include "config/Language.h"
#include "platform/KeepAwake.h"
#include "platform/SingleInstance.h"
#include "records/RecordsCsv.h"
#include "ui/MainWnd.h"
#include "ui/QtTexts.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QIcon>
#include <QMessageBox>
#include <QStringList>
#include <QTranslator>

int main(int argc, char** argv)
{
    // "--export-records <file.csv> [--since YYYY-MM-DD]": the records as CSV, no window.
    if (const int iExport = records::RunExportCommand(argc, argv); iExport >= 0)
        return iExport;

    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(":/style/image/main.ico"));

    const int iFontId = QFontDatabase::addApplicationFont(":/style/font/NotoSansHans-Medium.otf");
    const QStringList families = QFontDatabase::applicationFontFamilies(iFontId);
    QFont font(families.isEmpty() ? QString() : families.first());
    font.setPointSize(10);
    font.setFamily("Noto Sans S Chinese Medium");
    QApplication::setFont(font);

    const std::string strXmlPath =
        (QCoreApplication::applicationDirPath() + "/config/InitPara.xml").toLocal8Bit().toStdString();

    auto global = GlobalClass::GetInstance();
    RegisterLanguageMetaType();
    global->iLanguage = global->pMiddleLayer->GetXmlLanguage(strXmlPath);

    const QString strCode = global->iLanguage == LANGUAGE_EN ? "en" : "zh";
    QTranslator translator;
    translator.load(QString(":/style/language/tool_%1.qm").arg(strCode));
    app.installTranslator(&translator);
    // Qt's own dialogs and buttons in the same language.
    QTranslator qtTranslator;
    LoadQtTexts(qtTranslator, LANGUAGE(global->iLanguage));
    app.installTranslator(&qtTranslator);

    SingleInstanceGuard guard;
    if (guard.TryAcquire()) {
        int iRet = 0;
        {
            KeepAwake keepAwake;
            MainWnd wnd(nullptr);
            wnd.SetTranslator(&translator);
            wnd.SetQtTranslator(&qtTranslator);
            wnd.show();
            iRet = app.exec();
        }
        return iRet;
    }

    QMessageBox::information(nullptr, QObject::tr("提示"), QObject::tr("已有程序在运行!"), QMessageBox::Ok);
    return 0;
}
