// Decomposes one archive as an attachment (the library's attachment
// processing and decomposition callbacks over the virus-scan stand-in), with one keyword filter per keyword on attachment
// content, and prints each event (its name, which is the nested entity name
// and the part, and its rule text) and the result code.
//
//   decompose_demo [-o NAME=VALUE]... ARCHIVE KEYWORD...
//
//   decompose_demo nested.zip needle
//     event nested.zip(inner.zip\c.txt):CONTENT | <<<EXPSN>>>needle
//     result 0x01d10000
//   decompose_demo -o DLP_EnableBackSlashPath=yes nested.zip needle
//     event nested.zip\inner.zip\c.txt:CONTENT | <<<EXPSN>>>needle
//
// The options are global options of the option table. Exit status: 0 the
// archive was decomposed (whatever the result code), 1 a set-up failure, 2 a
// usage error.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unicode/uvernum.h>

#include "dispatch/DynamicZqapi.h"
#include "dispatch/EntityScan.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/ExtractText.h"
#include "dispatch/TextExtractLib.h"
#include "engine/QxScanOption.h"
#include "engine/QxScanSection.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/Media.h"
#include "int_common/src/conv_icu.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "state/ClassifyInfo.h"
#include "support/standins.h"

// The outer macro expands its argument before the inner one turns it into text, so DEMO_STR of
// U_ICU_VERSION_MAJOR_NUM yields the number; using DEMO_STR2 directly would yield the macro's
// name.
#define DEMO_STR2(x) #x
#define DEMO_STR(x) DEMO_STR2(x)

namespace {

int Usage()
{
    std::fprintf(stderr, "usage: decompose_demo [-o NAME=VALUE]... ARCHIVE KEYWORD...\n");
    return 2;
}

int Fail(const std::string& what)
{
    std::fprintf(stderr, "decompose_demo: %s\n", what.c_str());
    return 1;
}

// Builds a set with one bit for each byte value, which the caller frees with BitArray_Free. The
// loop stops at the terminating zero, so bit 0 is set by hand. Reading the bytes as unsigned keeps
// values above 127 from becoming negative indexes.
BitArray* Separators(const char* bytes)
{
    BitArray* set = BitArray_Create(256);
    BitArray_Set(set, 0, 1);
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes); *p; ++p)
        BitArray_Set(set, *p, 1);
    return set;
}

// The parameter structs are locals that point into the caller's string, so they are valid only
// during the compose call. Null is a possible result, which main tests for.
tagQxSFilterOption* KeywordFilter(const std::string& keyword)
{
    tagQxExpParm parm{0, 1, 0, 1, const_cast<char*>(keyword.c_str())};
    tagQxExpVecParm list{1, &parm};
    // Bodies (flag 1) and attachment content (attachment part 1).
    return qx_fs_ComposeContentFilterOption("utf-8", "content", 1, "", 1, "", &list, 5, 1, 1, 0);
}

// Undoes the process-wide set-up on every return from main after its declaration, early failures
// included. The engines are released before the temporary folder is removed, and an empty temp
// means no folder was made.
struct Run {
    std::string temp;
    ~Run()
    {
        ReleaseGlobalZqapi();
        CleanupTextExtractEngine();
        SetTextExtractor(nullptr);
        FreeGlobalSettingInfo();
        FreeOptionVariables();
        if (!temp.empty()) {
            // The error-code overload reports a failed removal here instead of throwing out of a
            // destructor, which would end the process.
            std::error_code ec;
            std::filesystem::remove_all(temp, ec);
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    // Options are only collected here and applied once the option table exists, so a usage error
    // returns before any set-up has been done.
    std::vector<std::pair<std::string, std::string>> options;
    int i = 1;
    while (i < argc && std::strcmp(argv[i], "-o") == 0) {
        if (i + 1 >= argc)
            return Usage();
        // Splits at the first equals sign, so the value may hold more of them: A=b=c gives name A
        // and value b=c, and A= gives an empty value.
        const char* eq = std::strchr(argv[i + 1], '=');
        if (!eq)
            return Usage();
        options.emplace_back(std::string(argv[i + 1], static_cast<size_t>(eq - argv[i + 1])), eq + 1);
        i += 2;
    }
    // i now stands at the archive, and at least one keyword must follow it.
    if (argc - i < 2)
        return Usage();
    const std::string archive = argv[i];
    std::vector<std::string> keywords(argv + i + 1, argv + argc);

    Run run;
    if (!InitOptionVariables())
        return Fail("the option table cannot be made");
    for (const auto& [name, value] : options)
        if (!SetOptionByName(name.c_str(), value.c_str()))
            return Fail("option " + name + " is refused");

    // A modifiable string, because the settings field is filled from its non-const data pointer.
    std::string charset = "utf-8";
    tagQxSGlobalSettingInfo settings{};
    settings.DefaultCharset = charset.data();
    settings.MaxDeComposeDepth = 10;
    settings.MaxFrontScanSize = 10;
    settings.MaxBackScanSize = 10;
    settings.ExtractFileSizeLimit = 10;
    if (!CopyGlobalSettingInfo(&settings))
        return Fail("the settings cannot be copied");
    // The major number comes from the headers this program is built with, so with major 74 the
    // name becomes libicuuc.so.74.
    const std::string icuMajor = DEMO_STR(U_ICU_VERSION_MAJOR_NUM);
    const std::string uc = "libicuuc.so." + icuMajor, i18n = "libicui18n.so." + icuMajor;
    // Held as a host holds them: the library never asks ICU to free its
    // caches, so ICU must outlive its unload (or its data shows as leaked).
    dlopen(uc.c_str(), RTLD_NOW | RTLD_LOCAL);
    dlopen(i18n.c_str(), RTLD_NOW | RTLD_LOCAL);
    const int icu = CUtf8Converter::LoadIcu(uc.c_str());
    if ((icu != 0 && icu != QX_ICU_ALREADY_LOADED) || conv_icu_load(uc.c_str(), i18n.c_str()) != 1)
        return Fail("ICU cannot be loaded");

    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp overwrites the X characters in place,
    // so pattern holds the real folder name afterwards.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/decompose_demo.XXXXXX";
    if (!mkdtemp(pattern.data()))
        return Fail("no temporary folder");
    run.temp = pattern;
    const std::string temp = run.temp + "/temp";
    std::filesystem::create_directories(temp);
    // Set after the command-line options, so a TempPath or HomePath given with -o is replaced.
    // Both must lie in the folder that Run removes.
    SetOptionByName("TempPath", temp.c_str());
    SetOptionByName("HomePath", (run.temp + "/").c_str());
    ApplyTempPath();
    SetTextExtractor(extractText);
    if (!InitGlobalZqapi(qxtest_ZqapiLibrary().c_str()))
        return Fail("the virus-scan stand-in cannot be loaded: " + qxtest_ZqapiLibrary());

    auto* option = new CQxSScanOption("demo", "utf-8");
    // One filter per keyword, added in command-line order and all before Prepare.
    for (const std::string& keyword : keywords) {
        tagQxSFilterOption* holder = KeywordFilter(keyword);
        auto* record = static_cast<tagQxData*>(std::malloc(sizeof(tagQxData)));
        if (!holder || !record)
            return Fail("keyword '" + keyword + "' is refused");
        record->mType = 2;
        record->mpData = holder;
        if (!option->AddFilter(record))
            return Fail("keyword '" + keyword + "' is refused");
    }
    if (option->Prepare() != QX_RESULT_OK)
        return Fail("the keywords do not compile");
    BitArray* defaults = Separators(" \t\n\r,.");
    BitArray* extended = Separators(" \t\n\r,.;<>\"");
    option->m_pQxScanOption->pDefaultSeparators = defaults;
    option->m_pQxScanOption->pExtendedDefaultSeparators = extended;
    tagQxSGlobalMsgInfo message{0, 1};
    QxScanSection* section = createScanSection(option->m_pQxScanOption);
    // A null section leaves info null too, so the one test below covers both.
    CClassifyInfo* info =
        section ? new CClassifyInfo(&message, option->m_vecFilterOption.GetCount(), option, section) : nullptr;
    if (!info)
        return Fail("no message state");
    info->AssignScanSummary(*option);

    // Only the file name is passed on, so events begin with nested.zip even when the archive was
    // given with a directory.
    const cString name(std::filesystem::path(archive).filename().string().c_str());
    const cString partCharset("utf-8");
    const QxHeaderList fields;
    CFileMedia media(archive.c_str());
    const CFilterDispatcher dispatcher;
    int result = 0;
    // A thrown CQxError becomes the printed result code; events recorded before it are still
    // listed and the exit status stays 0.
    try {
        result = dispatcher.ProcessAttachmentMedia(info, 0, 3, &fields, media, name, partCharset);
    } catch (const CQxError& e) {
        result = e.GetErrorCode();
    }
    // Events come out grouped by filter slot, not in the order they were found.
    for (int32_t slot = 0; slot < info->m_iSlotCount; ++slot)
        for (const tagQxSActionInfo& e : info->m_pSlots[slot].vecEvents)
            std::printf("event %s | %s\n", e.m_strEventName.data, e.m_strEventText.data);
    std::printf("result 0x%08x\n", static_cast<unsigned>(result));
    // Torn down in reverse: the state was built on the option, and the option points at both
    // separator sets, so those are freed last.
    delete info;
    delete option;
    BitArray_Free(defaults);
    BitArray_Free(extended);
    return 0;
}
