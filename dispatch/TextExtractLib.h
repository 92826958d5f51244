// The process-wide hold of the text-extraction engine library: seven entry
// points and the loaded library, all null until the engine's first start.
#pragma once

#include <cstdint>
#include <vector>

class DynamicLoadLibrary;

// Engine-defined records, only passed through.
struct TextExtractJob;
struct TextExtractOptions;
struct TextExtractOptions2;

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

    // Unloads the library and clears the entry points.
    void Clear();

    PFN_ConvertFile2 dtssConvertFile2 = nullptr;  // non-null: the engine is loaded
    PFN_GetSetOptions dtssGetOptions = nullptr;
    PFN_GetSetOptions dtssSetOptions = nullptr;
    PFN_GetOptions2 dtssGetOptions2 = nullptr;
    PFN_SetOptions2 dtssSetOptions2 = nullptr;
    PFN_RegisterViewer dtsRegisterViewer = nullptr;
    PFN_DebugLogEx dtssDebugLogEx = nullptr;  // optional
    DynamicLoadLibrary* m_pLibrary = nullptr;
};

extern CTextExtractLibDedoz g_TextExtractLib;

// One engine type id's place in the DLP engine's numbering.
struct EngineTypeEntry {
    uint32_t fileClass;
    uint32_t fileTypeCode;
};
// Indexed by engine type id; empty until the engine's first start.
extern std::vector<EngineTypeEntry> EngineTypeMap;

// Global clean-up of the text-extraction side: frees the engine type table
// and unloads the engine.
void CleanupTextExtractEngine();
