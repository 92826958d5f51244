// Prints the file-type tables as TAB-separated rows, for checking them by eye
// or by diff.
#include <cstdio>

#include "filetype/FileTypeTable.h"

int main()
{
    for (uint32_t i = 0; i < kFileTypeCount; ++i) {
        const SFileTypeInfo& r = FileTypeTable[i];
        std::printf("%u\t%u\t%u\t%u\t%s\t%u\t%u\t%s\t%u\t%s\t%s\n", i, r.usType, r.usSubType, r.uiCategoryId,
                    r.pszShortName, r.bArchive, r.bPlainText, r.pfnExtractText ? "extractText" : "0",
                    static_cast<unsigned>(r.bEmbedScan), r.pszTypeName, r.pszSubTypeName);
    }
    for (uint32_t i = 0; i < kFileTypeNameCount; ++i) {
        const SFileTypeName& n = FileTypeNameTable[i];
        std::printf("%u\t%u\t%s\t%s\n", i, n.uiCategoryId, n.pszName, n.pszDescription);
    }
    return 0;
}
