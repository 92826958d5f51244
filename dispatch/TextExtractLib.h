// The process-wide hold of the text-extraction engine library: seven entry
// points and the loaded library, all null until the engine's first start.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/textextract/textextract.h"

class DynamicLoadLibrary;
class CClassifyInfo;
class FileTypeSniffer;
struct QxScanOptionOverrides;

class CTextExtractLibDedoz {
public:
    using PFN_ConvertFile2 = void (*)(TextExtractJob* job, int16_t* result);
    using PFN_GetSetOptions = void (*)(TextExtractOptions* options, int16_t* result);
    using PFN_GetOptions2 = void (*)(TextExtractOptions2* options, char* buffer, int32_t size, int32_t* needed);
    using PFN_SetOptions2 = void (*)(TextExtractOptions2* options, int16_t* result);
    using PFN_RegisterViewer = void (*)();
    using PFN_DebugLogEx = void (*)(const char* path, uint32_t flags);

    constexpr CTextExtractLibDedoz() = default;
    ~CTextExtractLibDedoz() { Clear(); }
    CTextExtractLibDedoz(const CTextExtractLibDedoz&) = delete;
    CTextExtractLibDedoz& operator=(const CTextExtractLibDedoz&) = delete;

    // Loads and configures the engine once: 0 (also when loaded already),
    // 0x81D11B03 not loadable, 0x81D11B04 an entry point missing.
    int32_t Init(const char* libraryPath, CClassifyInfo* info);
    // Unloads the library and clears the entry points.
    void Clear();
    bool IsLoaded() const { return m_loaded.load(std::memory_order_acquire); }

    PFN_ConvertFile2 dtssConvertFile2 = nullptr;  // non-null: the engine is loaded
    PFN_GetSetOptions dtssGetOptions = nullptr;
    PFN_GetSetOptions dtssSetOptions = nullptr;
    PFN_GetOptions2 dtssGetOptions2 = nullptr;
    PFN_SetOptions2 dtssSetOptions2 = nullptr;
    PFN_RegisterViewer dtsRegisterViewer = nullptr;
    PFN_DebugLogEx dtssDebugLogEx = nullptr;  // optional
    DynamicLoadLibrary* m_pLibrary = nullptr;
    // Set once the entry points are complete; tested without a lock.
    std::atomic<bool> m_loaded{false};
};

extern CTextExtractLibDedoz g_TextExtractLib;

// One engine type id's place in the DLP engine's numbering.
struct EngineTypeEntry {
    uint32_t fileClass;
    uint32_t fileTypeCode;
};
// Indexed by engine type id; empty until the engine's first start.
extern std::vector<EngineTypeEntry> EngineTypeMap;

// One alias of a charset name with the engine's charset and the language it
// stands for.
struct CharsetLanguageRow {
    const char* alias;
    const char* engineCharset;
    const char* language;
};
extern const CharsetLanguageRow CharsetLanguageTable[98];

// The language of the first row whose alias equals charset, ASCII case
// ignored; "English" for none and for NULL.
const char* CharsetToLanguage(const char* charset);

// Two values and a flag kept for the process; nothing in the library reads
// them.
void SetExtractSlot1(uint64_t value);
void SetExtractSlot2(uint64_t value);
void SetExtractFlag(uint8_t value);
void ResetExtractSlots();

// The sniffer the lazy start makes ready; NULL before it and after clean-up.
extern FileTypeSniffer* g_pFileTypeSniffer;

// The option values of the message (its scan option's overrides); NULL
// for none.
const QxScanOptionOverrides* MessageOptions(CClassifyInfo* info);

// The lazy start: engine type table, sniffer holder, then the engine.
int32_t InitTextExtractEngine(const char* libraryPath, CClassifyInfo* info);

// Global clean-up of the text-extraction side: waits for the conversions in
// progress (lock 4 of group 1 exclusive), releases the sniffer holder, frees
// the engine type table and unloads the engine.
void CleanupTextExtractEngine();
