#pragma once

#include <QString>
#include <QStringList>

namespace headless {

// The whole headless command, under a QCoreApplication that exists already
// (with the translators of the language installed): parses the arguments,
// takes the single-instance guard, runs the burn and returns the exit status.
int RunHeadlessCommand(const QStringList& lstArgs, const QString& strToolFolder, int iLanguage);

}  // namespace headless
