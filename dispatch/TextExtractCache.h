// Extracted text kept in its temporary file per host thread and content key,
// while "EnableTextExtractCache" is on, until that thread clears its entries.
#pragma once

// The calling thread's cached file for key, or NULL. The text stays valid
// until the same thread records another file for key or clears its entries.
const char* getCachedTextFile(const char* key);
// Records that the calling thread's text for key lies in file. A file that
// the new one supersedes is deleted.
void updateCacheFileMappingInfo(const char* key, const char* file);
// Deletes every file the calling thread recorded and forgets them.
void clearTextExtractCacheFiles();
