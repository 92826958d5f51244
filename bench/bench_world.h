// Set-up the benchmarks that drive the library share: a scratch folder with
// inputs written by python3, the settings, ICU, the separator sets and a scan
// option of one keyword filter, and the library path of a stand-in. Apart
// from bench_support.h, which needs no library header.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unicode/uvernum.h>

#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "qx_dedoz.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/qx_fs_FilterHolder.h"

#define QXBENCH_STR2(x) #x
#define QXBENCH_STR(x) QXBENCH_STR2(x)

// A new folder from a mkdtemp pattern, with a "temp" folder in it; "" when
// it cannot be made.
inline std::string qxbench_MakeFolder(const char* pattern)
{
    std::vector<char> name(pattern, pattern + std::strlen(pattern) + 1);
    if (!mkdtemp(name.data()))
        return "";
    const std::string folder = name.data();
    std::filesystem::create_directories(folder + "/temp");
    return folder;
}

// Runs a python3 script as "python3 SCRIPT FOLDER ARGS" (written into the
// folder first); whether it succeeded.
inline bool qxbench_RunPython(const char* script, const std::string& folder, const std::string& args = "")
{
    const std::string path = folder + "/writer.py";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(script, f);
        std::fclose(f);
    }
    const std::string command = "python3 " + path + " " + folder + (args.empty() ? "" : " " + args);
    return std::system(command.c_str()) == 0;
}

// Settings with scan windows of 10 MB at both ends; the texts are the
// caller's to set.
inline tagQxSGlobalSettingInfo qxbench_Settings(uint32_t decomposeDepth, uint32_t extractLimitMB)
{
    tagQxSGlobalSettingInfo settings{};
    settings.MaxDeComposeDepth = decomposeDepth;
    settings.MaxFrontScanSize = 10;
    settings.MaxBackScanSize = 10;
    settings.ExtractFileSizeLimit = extractLimitMB;
    return settings;
}

// ICU of the major version built against, for the converter and for charset
// detection, as start-up loads it.
inline bool qxbench_LoadIcu()
{
    const std::string major = QXBENCH_STR(U_ICU_VERSION_MAJOR_NUM);
    const std::string uc = "libicuuc.so." + major, i18n = "libicui18n.so." + major;
    const int icu = CUtf8Converter::LoadIcu(uc.c_str());
    return (icu == 0 || icu == QX_ICU_ALREADY_LOADED) && conv_icu_load(uc.c_str(), i18n.c_str()) == 1;
}

// A separator set: NUL and the bytes given.
inline BitArray* qxbench_Separators(const char* bytes)
{
    BitArray* set = BitArray_Create(256);
    BitArray_Set(set, 0, 1);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p)
        BitArray_Set(set, *p, 1);
    return set;
}

// A prepared scan option of one keyword filter on bodies and attachment
// content, with the default and extended separator sets a start-up would
// make (freed after the option, by the caller); nullptr on failure.
inline CQxSScanOption* qxbench_KeywordOption(const char* keyword, BitArray* (&separators)[2])
{
    auto* option = new CQxSScanOption("bench", "utf-8");
    std::string text = keyword;
    tagQxExpParm parm{0, 1, 0, 1, text.data()};
    tagQxExpVecParm list{1, &parm};
    auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
    record->mType = 2;
    record->mpData = qx_fs_ComposeContentFilterOption("utf-8", "content", 1, "", 1, "", &list, 5, 1, 1, 0);
    if (!record->mpData || !option->AddFilter(record) || option->Prepare() != QX_RESULT_OK) {
        delete option;
        return nullptr;
    }
    separators[0] = qxbench_Separators(" \t\n\r,.");
    separators[1] = qxbench_Separators(" \t\n\r,.;<>\"");
    option->m_pQxScanOption->pDefaultSeparators = separators[0];
    option->m_pQxScanOption->pExtendedDefaultSeparators = separators[1];
    return option;
}

// Prepares the option; a set that brought no default separators gets the
// given ones (which stay the caller's to free). Whether it was prepared.
inline bool qxbench_Prepare(CQxSScanOption& option, BitArray* defaults, BitArray* extended)
{
    if (option.Prepare() != QX_RESULT_OK)
        return false;
    QxScanOption* set = option.m_pQxScanOption;
    if (!set->pDefaultSeparators) {
        set->pDefaultSeparators = defaults;
        set->pExtendedDefaultSeparators = extended;
    }
    return true;
}

// One content filter of whole-word expressions compiled into a scan option
// set, then the default separator sets a start-up would make and a scan
// section over it. Compile and Open are apart so that a caller can time the
// compile alone. Benchmarks derive their scanner from it.
struct QxBenchCompiledFilter {
    QxBenchCompiledFilter() = default;
    QxBenchCompiledFilter(const QxBenchCompiledFilter&) = delete;
    QxBenchCompiledFilter& operator=(const QxBenchCompiledFilter&) = delete;
    ~QxBenchCompiledFilter()
    {
        freeScanSection(m_section);
        qx_core_ScanOption_free(m_set);
        BitArray_Free(m_defaults);
        BitArray_Free(m_extended);
        if (m_holder) {
            qx_fs_ReleaseFilterOption(m_holder);
            std::free(m_holder);
        }
    }

    // The filter composed and compiled with separators as its own set;
    // whether it compiled.
    bool Compile(const std::vector<std::string>& expressions, std::string filterSeparators)
    {
        std::vector<tagQxExpParm> parms;
        for (const std::string& e : expressions)
            parms.push_back({0, 1, 0, 1, const_cast<char*>(e.c_str())});
        tagQxExpVecParm list{static_cast<int32_t>(parms.size()), parms.data()};
        m_holder = qx_fs_ComposeContentFilterOption("utf-8", "bench", 1, "", 0, "", &list, 10, 0, 1, 0);
        m_separators = std::move(filterSeparators);
        char* sets[] = {m_separators.data()};
        _QxDFAScanOption dfa{QX_DFA_NOT_BUILT, 0};
        return m_holder && qx_core_ScanOption_compile(&m_holder, 1, sets, 1, &m_set, &dfa);
    }

    // After a successful Compile.
    void Open()
    {
        m_defaults = qxbench_Separators(" \t\n\r,.");
        m_extended = qxbench_Separators(" \t\n\r,.;<>\"");
        m_set->pDefaultSeparators = m_defaults;
        m_set->pExtendedDefaultSeparators = m_extended;
        m_section = createScanSection(m_set);
    }

    tagQxSFilterOption* m_holder = nullptr;
    std::string m_separators;
    QxScanOption* m_set = nullptr;
    BitArray* m_defaults = nullptr;
    BitArray* m_extended = nullptr;
    QxScanSection* m_section = nullptr;
};

// The library loads the text-extraction engine by its bare name and the
// loader reads the library path only at exec: runs the program again with
// folder on it. Returns when it is there already, or when exec failed
// (false).
inline bool qxbench_OnLibraryPath(const char* folder, char** argv, const char* program)
{
    const char* current = std::getenv("LD_LIBRARY_PATH");
    if (current && std::strstr(current, folder))
        return true;
    const std::string path = current && *current ? std::string(folder) + ":" + current : std::string(folder);
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    execv("/proc/self/exe", argv);
    std::perror((std::string(program) + ": execv").c_str());
    return false;
}
