#pragma once

// Opening files that an operator or a board names (image files, list files,
// the settings file). Such a name may turn out to be a FIFO, a device node or
// a socket: a plain open of a FIFO waits for a writer for ever, and reading a
// device may never end. These helpers open without blocking, look at what was
// opened and refuse anything that is not a regular file. The descriptor they
// return is blocking again, for ordinary reads and writes.

// Opens strPath with the access mode iAccess (O_RDONLY, O_WRONLY or O_RDWR;
// the file is never created or truncated). Returns the descriptor (close-on-
// exec), or -1 with errno set; a path that is not a regular file gives -1 and,
// when pbNotRegular is given, *pbNotRegular true.
int OpenRegularFileFd(const char* pszPath, int iAccess, bool* pbNotRegular = nullptr);
