/*
 * Loads the dtSearch library, sets its options and keeps the lookup tables used around text
 * extraction. InitTextExtractEngine fills EngineTypeMap, prepares the file type sniffer and then
 * lets g_TextExtractLib resolve the library's functions and apply the configured options. A failed
 * load leaves the map and the sniffer in place. CleanupTextExtractEngine takes all three down
 * under an exclusive lock. The charset lookup and the atomic extract slots do not depend on the
 * load.
 */
#include "dispatch/TextExtractLib.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "filetype/FileTypeSniffer.h"
#include "int_common/src/DynamicLoadLibrary.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "state/ClassifyInfo.h"

constinit CTextExtractLibDedoz g_TextExtractLib;

// Searched from the top, and the first matching alias wins. A repeated alias takes its earlier
// row: ibm-943_p14a-2000 stands under ISO-2022-JP and again under Shift_JIS, and both rows give
// Japanese. The bound must equal the number of rows, since a larger one would leave null aliases
// at the end for the search to compare.
const CharsetLanguageRow CharsetLanguageTable[98] = {
    {"us-ascii", "ISO8859-1", "English"},
    {"ascii", "ISO8859-1", "English"},
    {"ascii-7", "ISO8859-1", "English"},
    {"us-ascii", "ISO8859-1", "English"},
    {"ansi_x3.4-1968", "ISO8859-1", "English"},
    {"ansi_x3.4-1986", "ISO8859-1", "English"},
    {"iso_646.irv:1991", "ISO8859-1", "English"},
    {"iso646-us", "ISO8859-1", "English"},
    {"us", "ISO8859-1", "English"},
    {"csascii", "ISO8859-1", "English"},
    {"646", "ISO8859-1", "English"},
    {"latin_1", "ISO8859-1", "English"},
    {"iso-8859-1", "ISO8859-1", "English"},
    {"ibm-819", "ISO8859-1", "English"},
    {"cp819", "ISO8859-1", "English"},
    {"latin1", "ISO8859-1", "English"},
    {"8859-1", "ISO8859-1", "English"},
    {"csisolatin1", "ISO8859-1", "English"},
    {"iso-ir-100", "ISO8859-1", "English"},
    {"cp367", "ISO8859-1", "English"},
    {"iso_8859-1:1987", "ISO8859-1", "English"},
    {"l1", "ISO8859-1", "English"},
    {"ansi_x3.110-1983", "ISO8859-1", "English"},
    {"819", "ISO8859-1", "English"},
    {"ibm-943_p14a-2000", "ISO-2022-JP", "Japanese"},
    {"iso_2022", "ISO-2022-JP", "Japanese"},
    {"iso-2022", "ISO-2022-JP", "Japanese"},
    {"2022", "ISO-2022-JP", "Japanese"},
    {"cp2022", "ISO-2022-JP", "Japanese"},
    {"iso_2022,locale=ja,version=0", "ISO-2022-JP", "Japanese"},
    {"iso-2022-jp", "ISO-2022-JP", "Japanese"},
    {"csiso2022jp", "ISO-2022-JP", "Japanese"},
    {"iso_2022,locale=ja,version=1", "ISO-2022-JP", "Japanese"},
    {"iso-2022-jp-1", "ISO-2022-JP", "Japanese"},
    {"jis", "ISO-2022-JP", "Japanese"},
    {"jis_encoding", "ISO-2022-JP", "Japanese"},
    {"iso_2022,locale=ja,version=2", "ISO-2022-JP", "Japanese"},
    {"iso-2022-jp-2", "ISO-2022-JP", "Japanese"},
    {"csiso2022jp2", "ISO-2022-JP", "Japanese"},
    {"iso_2022,locale=ja,version=3", "ISO-2022-JP", "Japanese"},
    {"jis7", "ISO-2022-JP", "Japanese"},
    {"iso_2022,locale=ja,version=4", "ISO-2022-JP", "Japanese"},
    {"jis8", "ISO-2022-JP", "Japanese"},
    {"ibm-943_p14a-2000", "Shift_JIS", "Japanese"},
    {"ibm-943_vsub_vpua", "Shift_JIS", "Japanese"},
    {"shift_jis", "Shift_JIS", "Japanese"},
    {"cswindows31j", "Shift_JIS", "Japanese"},
    {"sjis", "Shift_JIS", "Japanese"},
    {"cp943", "Shift_JIS", "Japanese"},
    {"cp932", "Shift_JIS", "Japanese"},
    {"ms_kanji", "Shift_JIS", "Japanese"},
    {"csshiftjis", "Shift_JIS", "Japanese"},
    {"windows-31j", "Shift_JIS", "Japanese"},
    {"x-sjis", "Shift_JIS", "Japanese"},
    {"943", "Shift_JIS", "Japanese"},
    {"ibm-33722", "EUC-JP", "Japanese"},
    {"euc-jp", "EUC-JP", "Japanese"},
    {"ibm-eucjp", "EUC-JP", "Japanese"},
    {"eucjis", "EUC-JP", "Japanese"},
    {"extended_unix_code_packed_format_for_japanese", "EUC-JP", "Japanese"},
    {"cseucpkdfmtjapanese", "EUC-JP", "Japanese"},
    {"x-euc-jp", "EUC-JP", "Japanese"},
    {"cp33722", "EUC-JP", "Japanese"},
    {"33722", "EUC-JP", "Japanese"},
    {"ibm-1370", "ChineseBIG5", "Traditional Chinese"},
    {"big5", "ChineseBIG5", "Traditional Chinese"},
    {"csbig5", "ChineseBIG5", "Traditional Chinese"},
    {"x-big5", "ChineseBIG5", "Traditional Chinese"},
    {"cp950", "ChineseBIG5", "Traditional Chinese"},
    {"950", "ChineseBIG5", "Traditional Chinese"},
    {"ibm-950", "ChineseBIG5", "Traditional Chinese"},
    {"ibm-1386", "ChineseGBK", "Simplified Chinese"},
    {"gbk", "ChineseGBK", "Simplified Chinese"},
    {"cp936", "ChineseGBK", "Simplified Chinese"},
    {"zh_cn", "ChineseGBK", "Simplified Chinese"},
    {"ibm-1383", "ChineseGBK", "Simplified Chinese"},
    {"euc-cn", "ChineseGBK", "Simplified Chinese"},
    {"ibm-euccn", "ChineseGBK", "Simplified Chinese"},
    {"gb_2312-80", "ChineseGBK", "Simplified Chinese"},
    {"chinese", "ChineseGBK", "Simplified Chinese"},
    {"gb", "ChineseGBK", "Simplified Chinese"},
    {"iso-ir-58", "ChineseGBK", "Simplified Chinese"},
    {"csiso58gb231280", "ChineseGBK", "Simplified Chinese"},
    {"gb2312", "ChineseGBK", "Simplified Chinese"},
    {"gb2312-1980", "ChineseGBK", "Simplified Chinese"},
    {"cp1383", "ChineseGBK", "Simplified Chinese"},
    {"1383", "ChineseGBK", "Simplified Chinese"},
    {"ibm-1363_p11b-2000", "KoreanKSC", "Korean"},
    {"ibm-1363_vsub_vpua", "KoreanKSC", "Korean"},
    {"windows-949", "KoreanKSC", "Korean"},
    {"cp949", "KoreanKSC", "Korean"},
    {"cp1363", "KoreanKSC", "Korean"},
    {"ksc", "KoreanKSC", "Korean"},
    {"korean", "KoreanKSC", "Korean"},
    {"utf8", "UTF-8", "English"},
    {"utf-8", "UTF-8", "English"},
    {"ibm-1208", "UTF-8", "English"},
    {"cp1208", "UTF-8", "English"},
};

// Compares without regard to case, so "SHIFT_JIS" gives Japanese. Null and unlisted names give
// English, as the utf-8 rows do, so a caller cannot tell a miss from a match.
const char* CharsetToLanguage(const char* charset)
{
    if (charset)
        for (const CharsetLanguageRow& row : CharsetLanguageTable)
            if (strcasecmp(row.alias, charset) == 0)
                return row.language;
    return "English";
}
namespace {

// Set from any thread.
constinit std::atomic<uint64_t> g_extractSlot1{0};
constinit std::atomic<uint64_t> g_extractSlot2{0};
constinit std::atomic<uint8_t> g_extractFlag{0};

}  // namespace

void SetExtractSlot1(uint64_t value)
{
    // Relaxed order makes the single value atomic but orders nothing around it, so a reader must
    // not conclude from it that other data is ready.
    g_extractSlot1.store(value, std::memory_order_relaxed);
}

void SetExtractSlot2(uint64_t value)
{
    g_extractSlot2.store(value, std::memory_order_relaxed);
}

void SetExtractFlag(uint8_t value)
{
    g_extractFlag.store(value, std::memory_order_relaxed);
}

void ResetExtractSlots()
{
    // These are three separate stores: another thread may see one slot cleared and the next not
    // yet.
    SetExtractSlot1(0);
    SetExtractSlot2(0);
    SetExtractFlag(0);
}

// Indexed by engine type id. It is empty before InitTextExtractEngine and after the cleanup, so
// its size matters before it is indexed.
constinit std::vector<EngineTypeEntry> EngineTypeMap;
// Null until the first initialisation and again after the cleanup, or when SnifferAlloc gave
// nothing.
constinit FileTypeSniffer* g_pFileTypeSniffer = nullptr;

namespace {

struct EngineTypeRow {
    uint32_t id;
    uint32_t fileClass;
    uint32_t fileTypeCode;
};

// Each row gives the class and type code for one id: 201 maps to class 1, code 10. Rows need not
// be sorted, as 355 before 340 shows. An id without a row, such as 276 or 307, keeps the pair 0, 0
// and so looks the same as 204, which has that pair in its row.
constexpr EngineTypeRow kEngineTypeRows[] = {
    {201, 1, 10}, {202, 1, 1},   {203, 1, 1},   {204, 0, 0},   {205, 1, 111}, {206, 1, 45},  {207, 6, 103},
    {208, 1, 1},  {209, 2, 13},  {210, 1, 24},  {211, 1, 128}, {212, 1, 12},  {213, 1, 20},  {214, 1, 20},
    {215, 1, 33}, {216, 2, 13},  {217, 2, 13},  {218, 1, 19},  {219, 1, 19},  {220, 1, 19},  {221, 1, 20},
    {222, 1, 128}, {223, 3, 37}, {224, 1, 111}, {225, 2, 87},  {226, 1, 65},  {227, 2, 61},  {228, 2, 13},
    {229, 2, 87}, {230, 2, 22},  {231, 1, 65},  {232, 1, 128}, {233, 1, 128}, {234, 1, 82},  {235, 1, 19},
    {236, 1, 1},  {237, 1, 128}, {238, 1, 1},   {239, 1, 128}, {240, 2, 92},  {241, 2, 63},  {242, 1, 1},
    {243, 1, 105}, {244, 6, 103}, {245, 3, 37}, {246, 2, 125}, {247, 1, 128}, {248, 1, 128}, {249, 6, 103},
    {250, 1, 111}, {251, 0, 0},  {252, 6, 103}, {253, 2, 63},  {254, 2, 13},  {255, 1, 128}, {256, 1, 65},
    {257, 1, 128}, {258, 1, 87}, {259, 1, 13},  {260, 1, 131}, {261, 1, 47},  {262, 1, 80},  {263, 1, 45},
    {264, 1, 105}, {265, 0, 0},  {266, 3, 59},  {267, 2, 87},  {268, 2, 13},  {269, 2, 87},  {270, 2, 22},
    {271, 1, 128}, {272, 2, 61}, {273, 1, 128}, {274, 1, 128}, {275, 3, 60},  {277, 2, 87},  {278, 2, 87},
    {279, 2, 63}, {280, 1, 85},  {281, 1, 56},  {282, 1, 56},  {283, 2, 34},  {284, 2, 34},  {285, 2, 125},
    {286, 2, 63}, {287, 2, 61},  {288, 2, 80},  {289, 1, 97},  {290, 3, 96},  {291, 6, 103}, {292, 2, 87},
    {293, 1, 128}, {294, 1, 28}, {295, 2, 13},  {296, 6, 100}, {297, 6, 128}, {298, 6, 69},  {299, 6, 68},
    {300, 6, 128}, {301, 6, 68}, {302, 6, 30},  {303, 6, 18},  {304, 6, 128}, {305, 6, 8},   {306, 6, 66},
    {308, 6, 128}, {309, 6, 128}, {310, 3, 110}, {311, 6, 128}, {312, 6, 42}, {313, 6, 3},   {314, 6, 67},
    {315, 2, 91}, {316, 2, 118}, {317, 6, 112}, {318, 6, 113}, {319, 6, 75},  {320, 6, 44},  {321, 6, 44},
    {322, 1, 91}, {323, 2, 13},  {324, 2, 92},  {325, 6, 128}, {326, 6, 43},  {327, 1, 105}, {328, 2, 22},
    {329, 2, 22}, {330, 2, 22},  {331, 2, 118}, {332, 0, 0},   {333, 1, 47},  {334, 1, 47},  {335, 2, 80},
    {336, 1, 45}, {337, 0, 0},   {338, 0, 124}, {339, 0, 124}, {355, 0, 124}, {340, 6, 128}, {341, 6, 7},
    {342, 6, 94},
};
// Adding or removing a row means changing this count as well.
static_assert(std::size(kEngineTypeRows) == 141);
// Row ids index the map without a check, so each must stay below this size. The highest id in the
// table is 355.
constexpr size_t kEngineTypeSlots = 1002;

// Zeroes the whole field and copies at most size - 1 characters, so the text always ends in a
// zero: size 4 and "abcdef" give "abc". The size must be at least 1, because 0 - 1 would wrap to a
// huge count.
void CopyCut(char* field, size_t size, const char* text)
{
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

}  // namespace

// A null info or scan section gives null, which the option lookups then receive in place of a
// message's overrides.
const QxScanOptionOverrides* MessageOptions(CClassifyInfo* info)
{
    return info && info->pScanSection ? info->pScanSection->pScanOption : nullptr;
}

// Returns 0 when the library is loaded, 0x81D11B03 when it cannot be opened and 0x81D11B04 when a
// required function is missing. Trouble in the option steps does not change the result: if an
// options block cannot be allocated, that step is skipped and the load still succeeds.
int32_t CTextExtractLibDedoz::Init(const char* libraryPath, CClassifyInfo* info)
{
    // The options set by the first successful load stay in force until Clear; another path or
    // message given meanwhile has no effect.
    if (IsLoaded())
        return 0;
    try {
        // When the constructor throws, new releases the memory and m_pLibrary is not assigned, so
        // the handler has nothing to delete.
        m_pLibrary = new DynamicLoadLibrary(libraryPath);
    } catch (const DllLoadException& e) {
        dtssConvertFile2 = nullptr;
        QX_LOG(QX_LOG_ERROR, "Load dtSearch failed: %s, ErrMsg = %s", libraryPath, e.message.c_str());
        return static_cast<int32_t>(0x81D11B03u);
    }
    auto resolve = [this](const char* name) { return m_pLibrary->getFunction(name); };
    // The casts are unchecked, since a lookup by name carries no types: each PFN type must match
    // the function the library exports.
    dtssConvertFile2 = reinterpret_cast<PFN_ConvertFile2>(resolve("dtssConvertFile2"));
    dtssGetOptions = reinterpret_cast<PFN_GetSetOptions>(resolve("dtssGetOptions"));
    dtssSetOptions = reinterpret_cast<PFN_GetSetOptions>(resolve("dtssSetOptions"));
    dtssGetOptions2 = reinterpret_cast<PFN_GetOptions2>(resolve("dtssGetOptions2"));
    dtssSetOptions2 = reinterpret_cast<PFN_SetOptions2>(resolve("dtssSetOptions2"));
    dtsRegisterViewer = reinterpret_cast<PFN_RegisterViewer>(resolve("dtsRegisterViewer"));
    dtssDebugLogEx = reinterpret_cast<PFN_DebugLogEx>(resolve("dtssDebugLogEx"));
    // dtssDebugLogEx may be missing and is tested again before its call. If any other function is
    // missing, Clear drops the library and all pointers, so no half-resolved set remains.
    if (!dtssConvertFile2 || !dtssGetOptions || !dtssSetOptions || !dtssGetOptions2 || !dtssSetOptions2 ||
        !dtsRegisterViewer) {
        Clear();
        QX_LOG(QX_LOG_ERROR, "error get addr\n");
        return static_cast<int32_t>(0x81D11B04u);
    }
    const QxScanOptionOverrides* message = MessageOptions(info);
    const char* logPath = GetOptionString("DtSearchLogPath", "", nullptr);
    // The default path is empty, which leaves the debug log off.
    if (dtssDebugLogEx && logPath && *logPath) {
        QX_LOG(QX_LOG_DETAIL, "Enable dtSearch debug log with flags = <%lu>, Path = <%s>", 0x1007ul, logPath);
        dtssDebugLogEx(logPath, 0x1007);
    }
    auto* options = static_cast<TextExtractOptions*>(std::calloc(1, sizeof(TextExtractOptions)));
    if (options) {
        options->structSize = sizeof(TextExtractOptions);
        int16_t result = 0;
        // The current settings are read first and the bits are ORed in, so whatever is not touched
        // below goes back to the library as it was.
        dtssGetOptions(options, &result);
        // These bits include neither 0x4 nor 0x2, so the branches below do add something. Starting
        // from 0, PP_ExtUrl gives 0x4230EA5, and switching ExtractDocumentProperty off as well
        // gives 0x4230EA7.
        options->binaryFlags |= 0x230EA1u;
        if (GetOptionBool("PP_ExtUrl", false, message)) {
            options->binaryFlags |= 0x4000004u;
            options->textFlags |= 0x80u;
            QX_LOG(QX_LOG_DETAIL, "Set the file to extract links");
        }
        // The test is negated: the bit is added when properties are not wanted. By default the
        // option is true and the bit stays as the library had it.
        if (!GetOptionBool("ExtractDocumentProperty", true, message))
            options->binaryFlags |= 0x2u;
        options->textFlags |= 0x200u;
        // Null is passed instead of message, so a message's overrides do not reach this option or
        // the folders below.
        if (GetOptionBool("EnableSkipExcelPivotTables", false, nullptr)) {
            QX_LOG(QX_LOG_DETAIL, "Set the textFlags with dtsoTfSkipExcelPivotTables");
            options->textFlags |= 0x40000000u;
        }
        const char* temp = GetOptionString("DtSearchTempPath", ".\\", nullptr);
        // An empty setting keeps the folder the library reported; a path too long for the field is
        // cut.
        if (temp && *temp)
            CopyCut(options->tempFileDir, sizeof options->tempFileDir, temp);
        const char* home = GetOptionString("HomePath", "./", nullptr);
        if (home && *home)
            CopyCut(options->homeDir, sizeof options->homeDir, home);
        dtssSetOptions(options, &result);
        std::free(options);
    }
    auto* options2 = static_cast<TextExtractOptions2*>(std::calloc(1, sizeof(TextExtractOptions2)));
    if (options2) {
        options2->structSize = sizeof(TextExtractOptions2);
        int32_t needed = 0;
        // The first call passes no buffer and only asks for the size needed; the second one fills
        // the buffer. If the size stays 0 or the buffer cannot be allocated, the second options
        // are not set at all.
        dtssGetOptions2(options2, nullptr, 0, &needed);
        char* buffer = needed > 0 ? static_cast<char*>(std::calloc(static_cast<size_t>(needed), 1)) : nullptr;
        if (buffer) {
            dtssGetOptions2(options2, buffer, needed, &needed);
            // Copies eight letters without a closing zero. It must follow the second read, which
            // could otherwise overwrite the field.
            std::memcpy(options2->tag, "Korvelan", 8);
            int16_t result = 0;
            dtssSetOptions2(options2, &result);
            if (result != 0)
                QX_LOG(QX_LOG_ERROR, "[Error] Fail to call dtssSetOptions2 with errorcode %d\n", result);
        }
        // Freed only after dtssSetOptions2, since fields filled by the second read may point into
        // the buffer.
        std::free(buffer);
        std::free(options2);
    }
    // Stored last and with release order: a thread that reads true with acquire order also sees
    // the function pointers set above.
    m_loaded.store(true, std::memory_order_release);
    return 0;
}

// Can be called again or without a load, as deleting null does nothing. It does not wait for
// running conversions, so the caller must keep them out, as CleanupTextExtractEngine does with its
// lock.
void CTextExtractLibDedoz::Clear()
{
    m_loaded.store(false, std::memory_order_release);
    delete m_pLibrary;
    m_pLibrary = nullptr;
    // The pointers led into the library just deleted and must not outlive it.
    dtssConvertFile2 = nullptr;
    dtssGetOptions = nullptr;
    dtssSetOptions = nullptr;
    dtssGetOptions2 = nullptr;
    dtssSetOptions2 = nullptr;
    dtsRegisterViewer = nullptr;
    dtssDebugLogEx = nullptr;
}

// Returns only the result of the library load. The sniffer's absence is not reported, so a return
// of 0 does not promise that g_pFileTypeSniffer is set.
int32_t InitTextExtractEngine(const char* libraryPath, CClassifyInfo* info)
{
    // Every slot is reset before the rows are written, so a repeated call ends with the same
    // table.
    EngineTypeMap.assign(kEngineTypeSlots, EngineTypeEntry{0, 0});
    for (const EngineTypeRow& row : kEngineTypeRows)
        EngineTypeMap[row.id] = EngineTypeEntry{row.fileClass, row.fileTypeCode};
    // A sniffer from an earlier call is kept and only initialised again.
    if (!g_pFileTypeSniffer)
        g_pFileTypeSniffer = SnifferAlloc();
    if (g_pFileTypeSniffer)
        g_pFileTypeSniffer->Init();
    return g_TextExtractLib.Init(libraryPath, info);
}

void CleanupTextExtractEngine()
{
    // Conversions hold the lock shared: the engine is unloaded after the last.
    QX_LOCK_SENTRY(lock, QxESync_RwLock, 4, QxELockAct_AcquireExclusive);
    // Uninit comes before the release, and the pointer is cleared so that a later
    // InitTextExtractEngine allocates a new one.
    if (g_pFileTypeSniffer) {
        g_pFileTypeSniffer->Uninit();
        SnifferFree(g_pFileTypeSniffer);
        g_pFileTypeSniffer = nullptr;
    }
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
    std::vector<EngineTypeEntry>().swap(EngineTypeMap);
    // The lock is held to the end of the function, so it covers the unloading too.
    g_TextExtractLib.Clear();
}
