#pragma once

// Small helpers shared by the window tests.

#include "config/GlobalClass.h"
#include "config/Language.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QTranslator>
#include <QUrl>

namespace uitest {

// The interface language the system reports is taken from the environment;
// it must be set before the application (and the system locale) exists.
inline void SetMessagesLocale(const char* locale)
{
    qunsetenv("LC_ALL");
    qunsetenv("LANGUAGE");
    qputenv("LC_CTYPE", "C.UTF-8");
    qputenv("LC_MESSAGES", locale);
    qputenv("LANG", locale);
}

inline QString ToolDir()
{
    return QCoreApplication::applicationDirPath();
}

inline QString DailyLogPath()
{
    return ToolDir() + "/logs/" + QDate::currentDate().toString("yyyy-MM-dd") + ".txt";
}

inline QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool ContainsCjk(const QString& text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if ((u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3000 && u <= 0x303F) || (u >= 0xFF00 && u <= 0xFFEF))
            return true;
    }
    return false;
}

// Delivers the language-change events a translator reload posts: the
// application forwards them to every top-level window, which hands them on
// to its children.
inline void FlushLanguageChange()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LanguageChange);
}

// The application's one translator, as the entry point installs it.
class AppTranslator
{
public:
    AppTranslator()
    {
        translator.load(":/style/language/tool_zh.qm");
        QCoreApplication::installTranslator(&translator);
        FlushLanguageChange();
    }
    ~AppTranslator()
    {
        QCoreApplication::removeTranslator(&translator);
        GlobalClass::GetInstance()->iLanguage = LANGUAGE_ZH;
        FlushLanguageChange();
    }
    // Switches the way the main window does it, without touching the settings.
    void Switch(LANGUAGE language)
    {
        GlobalClass::GetInstance()->iLanguage = language;
        translator.load(language == LANGUAGE_EN ? ":/style/language/tool_en.qm" : ":/style/language/tool_zh.qm");
        FlushLanguageChange();
    }
    QTranslator* Get() { return &translator; }

private:
    QTranslator translator;
};

// Takes the place of the desktop's handler for local files.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    UrlCatcher() { QDesktopServices::setUrlHandler("file", this, "Open"); }
    ~UrlCatcher() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> lstUrls;

public slots:
    void Open(const QUrl& url) { lstUrls.append(url); }
};

}  // namespace uitest

// A test main that sets the system's interface language first.
#define TARVO_UI_TEST_MAIN(TestClass, locale)                 \
    int main(int argc, char** argv)                           \
    {                                                         \
        uitest::SetMessagesLocale(locale);                    \
        QApplication app(argc, argv);                         \
        RegisterLanguageMetaType();                           \
        GlobalClass::GetInstance();                           \
        TestClass tc;                                         \
        return QTest::qExec(&tc, argc, argv);                 \
    }
