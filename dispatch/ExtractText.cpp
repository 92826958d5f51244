#include "dispatch/ExtractText.h"

#include <cstring>

#include "settings/GlobalVar.h"

// No text-extraction engine is wired in yet: every call reports the engine
// as not loadable.
int extractText(const CMediaBase&, const char*, CMediaBase*& result, cString&, const SFileTypeInfo*,
                CClassifyInfo*, const char*, const char*)
{
    result = nullptr;
    return static_cast<int>(0x81D11B03u);
}

bool IsTypeForTextExtraction(uint32_t index, const char* extension)
{
    const bool textByExtension = IsPlainTextExtension(extension) || IsTextFileExtension(extension);
    if (index >= kFileTypeCount || FileTypeTable[index].usType == 5 || FileTypeTable[index].usType == 0xFFFF)
        return textByExtension;
    const bool plainText = FileTypeTable[index].bPlainText != 0;
    if (FileTypeTable[index].usType != 18)
        return plainText;
    // Member names of containers read parent(child): one ")" closes the name.
    size_t length = extension ? std::strlen(extension) : 0;
    if (length > 0 && extension[length - 1] == ')')
        --length;
    if (UseIncludeList()) {
        int found = MatchAsciiFileList(QxAsciiFileList::Include, extension, length);
        return found < 0 ? plainText : found == 1;
    }
    int found = MatchAsciiFileList(QxAsciiFileList::Skip, extension, length);
    return found == 1 ? false : plainText;
}
