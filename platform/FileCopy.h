#pragma once

#include <QString>

#include <functional>

// Copies one file's content to a new file, using the fastest way the file
// system offers: a reflink where the file system shares blocks between files,
// otherwise an in-kernel copy, otherwise a plain read/write loop in large
// blocks.
//
// The source is opened as given (a symbolic link to a file copies that file's
// content) and must be a regular file. The target must not exist yet: it is
// created exclusively and never through a symbolic link, with the source's
// permission bits. A failed or cancelled copy removes the partial target.
//
// fnCancel, when set, is asked between blocks; returning true ends the copy
// with false. On failure *pError (when given) receives a short reason.
bool CopyFileFast(const QString& strSource, const QString& strTarget, const std::function<bool()>& fnCancel = {},
                  QString* pError = nullptr);
