#include "dispatch/ExtractText.h"

// No text-extraction engine is wired in yet: every call reports the engine
// as not loadable.
int extractText(const CMediaBase&, const char*, CMediaBase*& result, cString&, const SFileTypeInfo*,
                CClassifyInfo*, const char*, const char*)
{
    result = nullptr;
    return static_cast<int>(0x81D11B03u);
}
