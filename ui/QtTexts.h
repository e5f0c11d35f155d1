#pragma once

#include "config/Language.h"

class QTranslator;

// Qt's own texts (the buttons and labels of the standard dialogs, such as the
// folder dialog) in the tool's language: Qt's Chinese translation, as the
// system installs it, for Chinese; none, so Qt's English, otherwise.
// Returns whether a translation was loaded.
bool LoadQtTexts(QTranslator& translator, LANGUAGE language);
