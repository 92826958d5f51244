// File deletion with a fault seam: tests run as root, where most deletions
// cannot be made to fail through permissions.
#pragma once

// True when the file is gone afterwards, also when there was none: a file
// that no longer exists needs no further tries.
bool qx_DeleteFile(const char* path);

// A fault returns true for a path whose deletion must fail; nullptr removes it.
using QxDeleteFaultFn = bool (*)(const char* path);
void qx_SetDeleteFileFaultForTest(QxDeleteFaultFn fault);
