/*
 * Reads the user's interface language from Windows or, elsewhere, from Qt's system locale.
 */
#include "platform/UiLanguage.h"

#ifdef _WIN32
#include <windows.h>

bool IsChinesePrcUiLanguage()
{
    return GetUserDefaultUILanguage() == 0x0804;
}

#else
#include <QLocale>
#include <QStringList>

bool IsChinesePrcUiLanguage()
{
    const QStringList langs = QLocale::system().uiLanguages();
    if (langs.isEmpty())
        return false;
    QString first = langs.first();
    // One separator lets two prefixes cover both spellings: zh_Hans_CN becomes zh-Hans-CN and
    // matches.
    first.replace(QLatin1Char('_'), QLatin1Char('-'));
    return first.startsWith(QLatin1String("zh-CN"), Qt::CaseInsensitive) ||
           first.startsWith(QLatin1String("zh-Hans-CN"), Qt::CaseInsensitive);
}
#endif
