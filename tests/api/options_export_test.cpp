// The option and engine services through the exports: per-section settings,
// the legacy-charset conversion, the virus-scan engine reload and its status
// callback.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "engine/QxScanOption.h"
#include "qx_dedoz.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/GlobalVar.h"
#include "support/api_host.h"
#include "support/hf_section_support.h"
#include "support/qx_tool.h"
#include "support/reload_support.h"
#include "support/scratch_dir.h"
#include "support/standins.h"
#include "support/test_archives.h"
#include "support/zqapi_driver.h"

namespace {

namespace fs = std::filesystem;

// Checks option and engine services through the exports, with helpers that look behind them at the
// stored state. Section settings are written through the setter exports and read back from the
// compiled option inside the scan option. Charset conversion is compared with fixed lengths and,
// where available, with iconv. The reload tests watch the engine path and the ordered list of
// status callbacks, including a reload started in the middle of a decomposition. Sections are
// closed before their scan option is freed.
QxScanOption* Compiled(tagQxData* option)
{
    return static_cast<CQxSScanOption*>(option->mpData)->m_pQxScanOption;
}

// Returns "(none)" when the key has no value, which keeps an unset key apart from one set to empty
// text.
std::string SectionValue(tagQxData* option, const char* key)
{
    const char* value = nullptr;
    return GetSectionString(key, &value, Compiled(option)) ? value : "(none)";
}

using OptionsExport = QxApiHost;

// ---- Per-section settings ------------------------------------------------------

TEST_F(OptionsExport, SectionKeysAreMatchedWithCase)
{
    tagQxData* option = NewOption();
    int code = 0;
    kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "defaultcharset", "ISO-2022-JP");
    EXPECT_EQ(code, QX_E_NO_SUCH_OPTION);
    EXPECT_EQ(SectionValue(option, "defaultcharset"), "(none)");
    // The refused key must not have been stored under the correct spelling either.
    EXPECT_EQ(SectionValue(option, "DefaultCharset"), "(none)");
    // A scan-option or global key is none of the five.
    code = 0;
    kvqx_hf_setCstGlobalInfo_V2(&code, option, "DLP_MaxScanSize", "100");
    EXPECT_EQ(code, QX_E_NO_SUCH_OPTION);
    code = 0;
    kvqx_hf_freeScanOption(&code, option);
}

// Values set before the first section survive the compile it starts, and a
// negative code on entry does not stop the setter.
TEST_F(OptionsExport, SectionValuesSurviveTheFirstPrepare)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"alpha"});
    int code = 0;
    kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "DefaultCharset", "ISO-2022-JP");
    EXPECT_EQ(code, 0);
    code = QX_E_NO_MEMORY;
    kvqx_hf_setCstGlobalInfo_V2(&code, option, "MaxDeComposeDepth", "0");
    // The negative code comes back untouched, yet the value is stored, as the read of "0" further
    // down shows.
    EXPECT_EQ(code, QX_E_NO_MEMORY);
    code = 0;
    kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "MaxFrontScanSize", "3");
    // Setting a key twice must replace the value, so "4" is expected after the section opens.
    kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "MaxFrontScanSize", "4");
    EXPECT_EQ(code, 0);

    Section section{Variant::SaaS};
    // Opening the first section starts the compile. The reads below therefore show what it kept.
    ASSERT_TRUE(section.Open(&code, option));
    EXPECT_EQ(SectionValue(option, "DefaultCharset"), "ISO-2022-JP");
    EXPECT_EQ(SectionValue(option, "MaxDeComposeDepth"), "0");
    EXPECT_EQ(SectionValue(option, "MaxFrontScanSize"), "4");
    // Starts at 99 so that the expected 0 must really have been written by the call.
    uint32_t depth = 99;
    ASSERT_TRUE(GetSectionRecordSize("MaxDeComposeDepth", &depth, Compiled(option)));
    EXPECT_EQ(depth, 0u);
    section.Close(&code);
    kvqx_hf_freeScanOption(&code, option);
    EXPECT_GE(code, 0);
}

// A body without a charset of its own is read in the scan option's default.
TEST_F(OptionsExport, SectionsReadBodiesInTheOverriddenDefaultCharset)
{
    // The part between + and - is UTF-7's base64 form of the word, so the raw bytes do not contain
    // "plain" and a keyword hit needs the conversion.
    const std::string body = "tea +AHAAbABhAGkAbg- please";  // "plain" in UTF-7
    uint64_t events[2] = {};
    // The same body is scanned twice, first with the built-in default and then with UTF-7 set. The
    // expected events are 0 and then 1.
    for (int overridden = 0; overridden < 2; ++overridden) {
        tagQxData* option = NewOption();
        AddKeywords(option, {"plain"});
        int code = 0;
        if (overridden)
            kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "DefaultCharset", "UTF-7");
        Section section{Variant::SaaS};
        ASSERT_TRUE(section.Open(&code, option));
        section.ScanBody(&code, body);
        const tagQxSActionInfo** found = nullptr;
        events[overridden] = section.Events(&code, &found);
        EXPECT_GE(code, 0);
        section.Close(&code);
        kvqx_hf_freeScanOption(&code, option);
    }
    EXPECT_EQ(events[0], 0u);
    EXPECT_EQ(events[1], 1u);
}

// ---- Legacy charsets to UTF-8 ------------------------------------------------------

int Trans(int* code, const std::string& text, const char* charset, char* buffer, int size)
{
    // The result is the number of bytes written before the terminator. The text is passed as a C
    // string, so it would end at a zero byte inside it.
    return kvqx_hf_transLMBCStoUTF8(code, text.c_str(), charset, buffer, size);
}

TEST_F(OptionsExport, TransCutsAsciiToTheBuffer)
{
    struct Case {
        // The size includes the terminator, so the length is the smaller of size - 1 and 10: size
        // 8 gives 7, while 11 and 20 both give 10.
        int size, length;
    } cases[] = {{1, 0}, {2, 1}, {8, 7}, {10, 9}, {11, 10}, {20, 10}};
    for (const Case& c : cases) {
        char buffer[32];
        // The filler makes a write beyond the terminator visible.
        std::memset(buffer, 'x', sizeof buffer);
        int code = 0;
        EXPECT_EQ(Trans(&code, "0123456789", "US-ASCII", buffer, c.size), c.length) << c.size;
        EXPECT_EQ(code, 0);
        EXPECT_EQ(std::string(buffer, c.length), std::string("0123456789", c.length));
        EXPECT_EQ(buffer[c.length], '\0');
        EXPECT_EQ(buffer[c.length + 1], 'x') << "nothing written past the terminator";
    }
}

// A cut never splits a character: it backs off to the last whole one.
TEST_F(OptionsExport, TransCutsAtACharacterBoundary)
{
    const std::string text = "a\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80";  // a, two 3-byte, one 4-byte
    struct Case {
        // Whole characters end after bytes 1, 4, 7 and 11. Size 7 leaves room for 6 bytes, which
        // would split the second 3-byte character, so the cut falls back to 4.
        int size, length;
    } cases[] = {{2, 1}, {3, 1}, {4, 1}, {5, 4}, {7, 4}, {8, 7}, {11, 7}, {12, 11}};
    // Without iconv the length and byte checks still run; just the outside check is left out, and
    // the test reports itself skipped at the end.
    const bool iconv = qxtest_HaveTool("iconv");
    const std::string file = qxtest_ScratchDir("trans_cut") + "/cut.txt";
    for (const Case& c : cases) {
        char buffer[32];
        int code = 0;
        ASSERT_EQ(Trans(&code, text, "UTF-8", buffer, c.size), c.length) << c.size;
        EXPECT_EQ(std::string(buffer), text.substr(0, c.length));
        if (!iconv)
            continue;
        qxtest_WriteFile(file, buffer);
        int status = -1;
        // Converting UTF-8 to UTF-8 makes iconv fail on an incomplete character, so exit status 0
        // confirms a whole one at the cut.
        qxtest_Run("iconv -f UTF-8 -t UTF-8 " + qxtest_Quote(file) + " >/dev/null 2>&1", &status);
        EXPECT_EQ(status, 0) << "size " << c.size;
    }
    if (!iconv)
        GTEST_SKIP() << "iconv missing";
}

TEST_F(OptionsExport, TransEqualsIconv)
{
    if (!qxtest_HaveTool("iconv"))
        GTEST_SKIP() << "iconv missing";
    struct Case {
        const char* charset;
        const char* iconvName;
        std::string bytes;
    } cases[] = {
        {"Shift_JIS", "SHIFT_JIS",
         "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67\x20\x61\x62\x63\x20\xb6\xc5"},
        {"EUC-JP", "EUC-JP", "\xc6\xfc\xcb\xdc\xb8\xec\xa5\xc6\xa5\xad\xa5\xb9\xa5\xc8\xa1\xa2\xb4\xc1\xbb\xfa"},
        {"EUC-KR", "EUC-KR", "\xc7\xd1\xb1\xb9\xbe\xee\x20\xc5\xd8\xbd\xba\xc6\xae"},
        {"Big5", "BIG5", "\xc1\x63\xc5\xe9\xa4\xa4\xa4\xe5\xb4\xfa\xb8\xd5"},
        {"GB2312", "GB2312", "\xbc\xf2\xcc\xe5\xd6\xd0\xce\xc4\xb2\xe2\xca\xd4"},
    };
    const std::string file = qxtest_ScratchDir("trans_iconv") + "/in.txt";
    for (const Case& c : cases) {
        qxtest_WriteFile(file, c.bytes);
        int status = -1;
        // iconv's output is the expected text, so the test needs no hand-written UTF-8.
        const std::string want =
            qxtest_Run(std::string("iconv -f ") + c.iconvName + " -t UTF-8 " + qxtest_Quote(file), &status);
        ASSERT_EQ(status, 0) << c.charset;
        char buffer[256];
        int code = 0;
        const int n = Trans(&code, c.bytes, c.charset, buffer, sizeof buffer);
        EXPECT_EQ(code, 0) << c.charset;
        EXPECT_EQ(std::string(buffer, n), want) << c.charset;
        // Text passed through unchanged would keep its size. The GB2312 sample has 12 bytes for 6
        // characters and grows to 18 bytes in UTF-8.
        EXPECT_GT(want.size(), c.bytes.size()) << "the sample is really converted";
    }
}

// A name outside the alias table passes the text through unchanged.
TEST_F(OptionsExport, TransPassesUnknownCharsetsThrough)
{
    // One of these names is a real charset, but it is treated like the invented one: the byte E9
    // stays a single byte and the length is 4.
    for (const char* charset : {"windows-1252", "no-such-charset"}) {
        char buffer[16];
        int code = 0;
        EXPECT_EQ(Trans(&code, "caf\xE9", charset, buffer, sizeof buffer), 4) << charset;
        EXPECT_EQ(std::string(buffer), "caf\xE9") << charset;
        EXPECT_EQ(code, 0);
    }
}

// Without ICU there is no converter.
TEST(OptionsExportNoIcu, TransWithoutConverter)
{
    char buffer[16] = "unchanged";
    int code = 0;
    // This test does not use the host fixture, so no start-up has provided a converter. The call
    // returns 0 bytes and reports the reason in the code.
    EXPECT_EQ(kvqx_hf_transLMBCStoUTF8(&code, "abc", "Shift_JIS", buffer, sizeof buffer), 0);
    EXPECT_EQ(code, QX_E_CONVERTER);
}

// ---- Virus-scan engine reload and status ---------------------------------------------

using namespace reloadtest;

// Removes the status callback before the host is torn down, so that a test's recorder gets no
// events from the shutdown. The base TearDown has to be called explicitly because this one
// overrides it.
class OptionsExportReload : public QxApiHost {
protected:
    void TearDown() override
    {
        int code = 0;
        kvqx_hf_setZqapiCallback(&code, nullptr);
        QxApiHost::TearDown();
    }
};

TEST_F(OptionsExportReload, EmptyPathIsRefusedWhateverTheCode)
{
    // The argument check comes before any look at the entry code, so a negative code is replaced
    // by the argument error as well.
    for (int entry : {0, QX_E_NO_MEMORY}) {
        int code = entry;
        kvqx_hf_reloadZqapi(&code, "");
        EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
        code = entry;
        kvqx_hf_reloadZqapi(&code, nullptr);
        EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    }
    kvqx_hf_reloadZqapi(nullptr, "");  // nothing to store into
}

TEST_F(OptionsExportReload, BrokenLibraryKeepsTheCurrentEngine)
{
    const std::string before = CurrentEnginePath();
    // An engine must be loaded to begin with, or the later comparison of paths would prove
    // nothing.
    ASSERT_NE(before, "(none)");
    int code = 0;
    kvqx_hf_setZqapiCallback(&code, RecordStatus);
    g_status.clear();
    const std::string broken = qxtest_ZqapiLibrary("zqapi64_broken");
    // The file has to exist, so that its failure comes from loading it and differs from the
    // missing path tried afterwards.
    ASSERT_TRUE(fs::exists(broken));
    code = QX_E_NO_MEMORY;  // not looked at
    kvqx_hf_reloadZqapi(&code, broken.c_str());
    EXPECT_EQ(code, QX_E_ZQAPI_RELOAD);
    code = 0;
    kvqx_hf_reloadZqapi(&code, (temp + "/missing.so").c_str());
    EXPECT_EQ(code, QX_E_ZQAPI_RELOAD);
    EXPECT_EQ(CurrentEnginePath(), before);
    // Load attempts are reported; nothing was unloaded.
    std::vector<std::pair<int, std::string>> want = {
        {0, broken}, {1, broken}, {0, temp + "/missing.so"}, {1, temp + "/missing.so"}};
    // Status 1 follows status 0 for failed loads too, so it cannot be read as a sign of success.
    EXPECT_EQ(g_status, want);
}

// The callback is stored however the code stands, and without one.
TEST_F(OptionsExportReload, CallbackIsStoredWithoutACodeOrWithANegativeOne)
{
    // The copy is a separate file, so the loader treats it as a different library from the engine
    // in use.
    const std::string copy = qxtest_ScratchDir("reload_cb") + "/libzqapi64_cb.so";
    fs::copy_file(qxtest_ZqapiLibrary(), copy);
    const std::string before = CurrentEnginePath();
    kvqx_hf_setZqapiCallback(nullptr, RecordStatus);
    g_status.clear();
    int code = 0;
    kvqx_hf_reloadZqapi(&code, copy.c_str());
    EXPECT_EQ(code, 0);
    // The new engine is loaded, reported as 0 and 1, before the old one is unloaded, reported as 2
    // and 3.
    std::vector<std::pair<int, std::string>> want = {{0, copy}, {1, copy}, {2, before}, {3, before}};
    EXPECT_EQ(g_status, want);

    code = QX_E_NO_MEMORY;
    kvqx_hf_setZqapiCallback(&code, nullptr);
    // The code keeps its negative value although the callback has been removed.
    EXPECT_EQ(code, QX_E_NO_MEMORY);
    g_status.clear();
    code = 0;
    // Goes back to the first engine. This reload succeeds, so the empty list means that no
    // callback was left to record it.
    kvqx_hf_reloadZqapi(&code, before.c_str());
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(g_status.empty()) << "removed by the negative-code call";
}

// A reload while a decomposition runs: the new engine loads at once, the
// one the walk uses goes only when the walk lets go of it.
TEST_F(OptionsExportReload, ReloadMidWalkUnloadsTheOldEngineAfterIt)
{
    if (!qxtest_HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    const std::string dir = qxtest_ScratchDir("reload_walk");
    const std::string copy = dir + "/libzqapi64_walk.so";
    fs::copy_file(qxtest_ZqapiLibrary(), copy);
    const std::string inner = dir + "/inner.zip", zip = dir + "/a.zip";
    // The inner archive is built first because its bytes become a member of the outer one.
    ASSERT_TRUE(qxtest_MakeArchive("zip", inner, {{"x.txt", "x"}}));
    ASSERT_TRUE(qxtest_MakeArchive("zip", zip, {{"one.zip", qxtest_ReadFile(inner)}, {"two.txt", "2"}}));

    const std::string before = CurrentEnginePath();
    // Holds the engine library loaded across the reload, so the hook setter taken from it can
    // still be called after the walk.
    QxTestHold hold(qxtest_ZqapiLibrary());
    MidWalk reload;
    // Arms a hook inside the engine that starts the reload to the copy while the walk below is
    // under way.
    const SetMemberHook setHook = ArmReload(hold, reload, copy);
    QxTestDrive drive;
    qxtest_Drive("a.zip", zip, drive);
    // Disarms the hook as soon as the walk is over, so that later use of the engine cannot start
    // another reload.
    setHook(0, nullptr, nullptr);
    // Fatal, because the next check indexes into this list.
    ASSERT_EQ(drive.members.size(), 3u);
    // The member inside the nested archive is still reached with its full chain, so the walk was
    // not cut off by the reload.
    EXPECT_EQ(drive.members[1].chain, (std::vector<std::string>{"a.zip", "one.zip", "x.txt"}));
    EXPECT_TRUE(reload.done);
    EXPECT_EQ(reload.code, 0);
    std::vector<std::pair<int, std::string>> loaded = {{0, copy}, {1, copy}};
    // This list was taken during the walk and holds the load pair alone. The unload pair appears
    // only in the full list checked next.
    EXPECT_EQ(reload.seen, loaded) << "the old engine stays while the walk holds it";
    std::vector<std::pair<int, std::string>> want = {{0, copy}, {1, copy}, {2, before}, {3, before}};
    EXPECT_EQ(g_status, want);
    EXPECT_EQ(CurrentEnginePath(), copy);
    // The new copy served none of the walk.
    EXPECT_EQ(qxtest_ZqapiLog(copy).find("ZQProcessFile("), std::string::npos);
}

}  // namespace
