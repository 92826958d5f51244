#include "dispatch/TextExtractLib.h"

#include "int_common/src/DynamicLoadLibrary.h"

constinit CTextExtractLibDedoz g_TextExtractLib;
constinit std::vector<EngineTypeEntry> EngineTypeMap;

void CTextExtractLibDedoz::Clear()
{
    delete m_pLibrary;
    m_pLibrary = nullptr;
    dtssConvertFile2 = nullptr;
    dtssGetOptions = nullptr;
    dtssSetOptions = nullptr;
    dtssGetOptions2 = nullptr;
    dtssSetOptions2 = nullptr;
    dtsRegisterViewer = nullptr;
    dtssDebugLogEx = nullptr;
}

void CleanupTextExtractEngine()
{
    std::vector<EngineTypeEntry>().swap(EngineTypeMap);
    g_TextExtractLib.Clear();
}
