/*
 * Adds the run-time registration that complements the header's compile-time Q_DECLARE_METATYPE.
 */
#include "config/Language.h"

void RegisterLanguageMetaType()
{
    qRegisterMetaType<LANGUAGE>("LANGUAGE");
}
