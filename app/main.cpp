#include "app/HeadlessMain.h"
#include "app/HeadlessOptions.h"
#include "config/GlobalClass.h"
#include "config/Language.h"
#include "config/MiddleLayer.h"
#include "config/ToolPaths.h"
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

namespace {

// The language stored in the settings file next to the executable; from here
// on it is the language in force.
int ReadLanguage()
{
    const std::string strXmlPath = ToolPaths::SettingsFile(ToolPaths::ToolFolder()).toLocal8Bit().toStdString();
    auto global = GlobalClass::GetInstance();
    RegisterLanguageMetaType();
    global->iLanguage = global->pMiddleLayer->GetXmlLanguage(strXmlPath);
    return global->iLanguage;
}

// The tool's texts and Qt's own in that language.
void InstallTranslators(QCoreApplication& app, int iLanguage, QTranslator& translator, QTranslator& qtTranslator)
{
    const QString strCode = iLanguage == LANGUAGE_EN ? "en" : "zh";
    translator.load(QString(":/style/language/tool_%1.qm").arg(strCode));
    app.installTranslator(&translator);
    LoadQtTexts(qtTranslator, LANGUAGE(iLanguage));
    app.installTranslator(&qtTranslator);
}

// "--headless ...": a burn run without a window, on a core application only,
// so it needs no display.
int RunHeadless(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int iLanguage = ReadLanguage();
    QTranslator translator;
    QTranslator qtTranslator;
    InstallTranslators(app, iLanguage, translator, qtTranslator);
    return headless::RunHeadlessCommand(app.arguments(), ToolPaths::ToolFolder(), iLanguage);
}

}  // namespace

int main(int argc, char** argv)
{
    // "--export-records <file.csv> [--since YYYY-MM-DD]": the records as CSV, no window.
    if (const int iExport = records::RunExportCommand(argc, argv); iExport >= 0)
        return iExport;
    if (headless::IsHeadlessCommand(argc, argv))
        return RunHeadless(argc, argv);

    QApplication app(argc, argv);
    app.setWindowIcon(QIcon(":/style/image/main.ico"));

    const int iFontId = QFontDatabase::addApplicationFont(":/style/font/NotoSansHans-Medium.otf");
    const QStringList families = QFontDatabase::applicationFontFamilies(iFontId);
    QFont font(families.isEmpty() ? QString() : families.first());
    font.setPointSize(10);
    font.setFamily("Noto Sans S Chinese Medium");
    QApplication::setFont(font);

    const int iLanguage = ReadLanguage();
    QTranslator translator;
    // Qt's own dialogs and buttons in the same language.
    QTranslator qtTranslator;
    InstallTranslators(app, iLanguage, translator, qtTranslator);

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
