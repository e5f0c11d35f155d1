#pragma once

#include <QMetaType>

// The interface language as stored in the settings file. Any value other than
// LANGUAGE_EN means Chinese.
enum LANGUAGE
{
    LANGUAGE_ZH = 0,
    LANGUAGE_EN = 1,
};

Q_DECLARE_METATYPE(LANGUAGE)

// Registers LANGUAGE with Qt's meta-type system under the name "LANGUAGE", so it
// can travel through queued signals. Safe to call more than once.
void RegisterLanguageMetaType();
