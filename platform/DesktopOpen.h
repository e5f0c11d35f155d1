#pragma once

class QString;

// Hands a local folder or document to the desktop's default handler (the
// file browser for a folder, the associated application for a document).
// Native separators are accepted. Returns whether the desktop took it; callers
// that report nothing may ignore the result.
bool OpenWithDesktop(const QString& strLocalPath);
