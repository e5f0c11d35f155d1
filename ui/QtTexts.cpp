/*
 * Reloads the caller's translator in place to suit the given language.
 */
#include "ui/QtTexts.h"

#include <QLibraryInfo>
#include <QString>
#include <QTranslator>

bool LoadQtTexts(QTranslator& translator, LANGUAGE language)
{
    if (language == LANGUAGE_EN) {
        // A failed load empties the translator.
        (void)translator.load(QString());
        return false;
    }
    // If the file is missing, this returns false and leaves the translator empty.
    return translator.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}
