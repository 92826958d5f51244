// Names of temporary files in a folder, over the platform's exclusive
// creation and random source.
#pragma once

#include "int_common/src/qxString.h"

// The folder as the start of a path inside it: a '/' is added unless the
// folder is empty (the current folder) or already ends in '/' or '\'.
cString qx_FolderPrefix(const char* folder);

// One try at "<folder>/<up to 3 prefix characters><hex>.tmp", created empty
// through qx_OpenNewFile. False (errno set) when the file could not be made;
// out then holds the name that was tried.
bool qx_CreateTempFileName(const char* folder, const char* prefix, cString& out);

// A new file of our own in the target's folder, "<folder>.<tag>-<hex>.tmp",
// created exclusively (an existing entry is never opened) with mode 0666
// before the umask; up to 10 names are tried. Writers fill it and rename it
// over the target. Returns the descriptor, or -1 with errno set.
int qx_OpenSiblingTempFile(const char* target, const char* tag, cString& name);
