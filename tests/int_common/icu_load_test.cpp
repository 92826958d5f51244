/*
 * Tests loading shared libraries at run time: the mapping of Windows file names to Linux ones, two
 * loader classes with their lookups and exceptions, and the loading of ICU by CUtf8Converter.
 * Fixture libraries stand in for complete and incomplete ICU builds, and the system loader itself
 * is asked which files are loaded and what its error text is. The converter's function table is
 * shared by the whole process, so the LoadIcu tests unload it after each case.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/DynamicLoadLibrary.h"
#include "int_common/src/Utf8Cvt.h"
#include "platform/qx_dynload.h"
#include "platform/qxdebug/qxDebug.h"

namespace {

using icutest::fixture;
using icutest::isLoaded;

// Holds a folder, so the loader does not search its library directories, and has a name that the
// mapping leaves alone, so both sides report on the same file.
const std::string kMissing = "/nonexistent/dir/libnothing.so";

// The text the system loader gives for a path, as the loaders must report it.
std::string loaderText(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_EQ(h, nullptr);
    // dlerror clears its text when read and later loader calls can replace it, so it is read once,
    // right after the failed dlopen.
    const char* text = dlerror();
    return text ? text : "";
}

TEST(DynLibFileName, MapsWindowsNames)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // A .dll ending in either case becomes .so, and the file part gains lib in front while the
    // folder stays. Names without that ending come back unchanged, and a bare ".dll" gives lib.so.
    for (const Case& c : {Case{"zqapi64.dll", "libzqapi64.so"}, Case{"/opt/x/dtengine64.dll", "/opt/x/libdtengine64.so"},
                          Case{"ICUUC36.DLL", "libICUUC36.so"}, Case{"libicuuc.so.72", "libicuuc.so.72"},
                          Case{"/usr/lib/libfoo.so", "/usr/lib/libfoo.so"}, Case{"plain", "plain"},
                          Case{".dll", "lib.so"}, Case{"", ""}})
        EXPECT_EQ(qx_DynLibFileName(c.in), c.out) << c.in;
}

TEST(DynamicLoadLibrary, NullOrEmptyPathThrowsBeforeLoading)
{
    // Without the cast the two elements would have different types and the list's type could not
    // be deduced.
    for (const char* path : {static_cast<const char*>(nullptr), ""}) {
        try {
            DynamicLoadLibrary lib(path);
            FAIL() << "no exception";
        } catch (const DllLoadException& e) {
            EXPECT_EQ(e.message, "Invalid Excutable file : ");
            // The 25 characters include the space at the end, which stays although there is no
            // path to follow it.
            EXPECT_EQ(e.message.size(), 25u);
            EXPECT_EQ(e.kind, 1);
        }
        try {
            KVDLPDynamicLoadLibrary lib(path);
            FAIL() << "no exception";
        } catch (const KVDLPDllLoadException& e) {
            EXPECT_EQ(e.message, "Invalid Excutable file : ");
            EXPECT_STREQ(e.what(), "Invalid Excutable file : ");
            EXPECT_EQ(e.kind, 1);
        }
    }
}

TEST(DynamicLoadLibrary, MissingFileCarriesTheLoaderText)
{
    std::string expected = loaderText(kMissing);
    ASSERT_FALSE(expected.empty());
    try {
        DynamicLoadLibrary lib(kMissing.c_str());
        FAIL() << "no exception";
    } catch (const DllLoadException& e) {
        EXPECT_EQ(e.message, expected);
        EXPECT_EQ(e.kind, 1);
        DllLoadException copy(e);
        EXPECT_EQ(copy.message, expected);
        EXPECT_EQ(copy.kind, 1);
    }
    try {
        KVDLPDynamicLoadLibrary lib(kMissing.c_str());
        FAIL() << "no exception";
    } catch (const KVDLPDllLoadException& e) {
        EXPECT_EQ(e.message, expected);
        EXPECT_EQ(std::string(e.what()), expected);
        EXPECT_EQ(e.kind, 1);
    }
}

TEST(DynamicLoadLibrary, LooksUpNamesAndUnloadsOnce)
{
    std::string path = fixture("qxfix_icuuc_full");
    // A copy already loaded by something else would make the checks below pass or fail for the
    // wrong reason.
    ASSERT_FALSE(isLoaded(path));
    {
        DynamicLoadLibrary lib(path.c_str());
        EXPECT_TRUE(isLoaded(path));
        EXPECT_NE(lib.getFunction("qxfix_u_cleanup_calls"), nullptr);
        EXPECT_EQ(lib.getFunction("no_such_entry"), nullptr);
        EXPECT_NE(lib.getFunction("qxfix_u_cleanup_calls"), nullptr); // still usable
    }
    // isLoaded gives back the reference it takes, so false means that the loader object's
    // destructor released the last one.
    EXPECT_FALSE(isLoaded(path));
}

// A Windows library name loads the Linux file it stands for.
TEST(DynamicLoadLibrary, LoadsByWindowsName)
{
    std::string path = fixture("qxfix_icuuc_full");
    std::string dllName = std::string(QX_TEST_BINARY_DIR) + "/icu_fixtures/qxfix_icuuc_full.dll";
    DynamicLoadLibrary lib(dllName.c_str());
    EXPECT_TRUE(isLoaded(path));
    EXPECT_NE(lib.getFunction("qxfix_u_cleanup_calls"), nullptr);
}

TEST(KVDLPDynamicLoadLibrary, LookupReportsMissingEntries)
{
    std::string path = fixture("qxfix_icuuc_full");
    {
        KVDLPDynamicLoadLibrary lib(path.c_str());
        using Fn = int (*)();
        // Starting values that a correct lookup does not leave behind, 1 here and 99 below, show
        // that the call really writes both outputs.
        Fn out = reinterpret_cast<Fn>(1);
        uint32_t err = 99;
        Fn fn = lib.getFunction("qxfix_u_cleanup_calls", &err, &out);
        EXPECT_EQ(err, 0u);
        ASSERT_NE(fn, nullptr);
        EXPECT_EQ(out, fn);
        EXPECT_EQ(fn(), 0);
        // A failed lookup must also clear the output pointer, which still holds the function found
        // just before.
        fn = lib.getFunction("no_such_entry", &err, &out);
        EXPECT_EQ(err, 2u);
        EXPECT_EQ(fn, nullptr);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_FALSE(isLoaded(path));
}

class LoadIcu : public testing::Test {
protected:
    // Runs even after a failed ASSERT, so neither a loaded ICU nor a running log capture reaches
    // the next test. A test may have unloaded ICU itself, as a second unload does nothing.
    void TearDown() override
    {
        CUtf8Converter::UnloadIcu();
        qxDebugCaptureStop();
    }
};

TEST_F(LoadIcu, FullFixtureLoadsOnceAndReloadsWithoutCleanup)
{
    std::string path = fixture("qxfix_icuuc_full");
    // Held open here so that the fixture's call count outlives the unloads.
    void* keep = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(keep, nullptr) << dlerror();
    auto cleanupCalls = reinterpret_cast<int (*)()>(dlsym(keep, "qxfix_u_cleanup_calls"));
    ASSERT_NE(cleanupCalls, nullptr);

    EXPECT_EQ(CUtf8Converter::LoadIcu(path.c_str()), 0);
    EXPECT_NE(CUtf8Converter::CICUConv::funcs.lib, nullptr);
    // While one library is loaded a further load is refused, whether the path is the same or
    // another. The cast is needed because the code is above the largest int and the function's
    // result is signed.
    EXPECT_EQ(CUtf8Converter::LoadIcu(path.c_str()), static_cast<int>(0x81D11B01u));
    EXPECT_EQ(CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str()), static_cast<int>(0x81D11B01u));
    {
        // In a block of its own, so that the converter is gone before the library whose functions
        // it uses is unloaded.
        CUtf8Converter conv("latin1");
        ASSERT_NE(conv.conv, nullptr);
        cString out;
        // E9 is a small e with acute in Latin-1. With 1 as last argument the result is in upper
        // case, and the capital letter takes the two bytes C3 89 in UTF-8.
        conv.ToUtf8("caf\xe9", out, 1);
        EXPECT_STREQ(out.data, "CAF\xc3\x89");
    }
    CUtf8Converter::UnloadIcu();
    EXPECT_EQ(CUtf8Converter::CICUConv::funcs.lib, nullptr);
    CUtf8Converter::UnloadIcu(); // a second call does nothing
    EXPECT_EQ(CUtf8Converter::LoadIcu(path.c_str()), 0);
    CUtf8Converter::UnloadIcu();
    // The fixture counts u_cleanup calls instead of forwarding them; zero after two loads and
    // unloads shows that unloading leaves ICU's own state alone.
    EXPECT_EQ(cleanupCalls(), 0);
    // This was the last reference, so the check that follows shows that LoadIcu left none behind.
    dlclose(keep);
    EXPECT_FALSE(isLoaded(path));
}

TEST_F(LoadIcu, NullOrEmptyPathCountsAsAlreadyLoaded)
{
    // The code is the same as for a second load although nothing is loaded, so callers cannot tell
    // the two apart by it.
    EXPECT_EQ(CUtf8Converter::LoadIcu(nullptr), static_cast<int>(0x81D11B01u));
    EXPECT_EQ(CUtf8Converter::LoadIcu(""), static_cast<int>(0x81D11B01u));
    EXPECT_EQ(CUtf8Converter::CICUConv::funcs.lib, nullptr);
}

TEST_F(LoadIcu, MissingEntryPointsUnloadTheLibrary)
{
    for (const char* name : {"qxfix_icuuc_nocasecmp", "qxfix_icuuc_plain"}) {
        std::string path = fixture(name);
        // A library without a needed entry is refused as a whole: the table is emptied and the
        // file unloaded, so no half-filled table is left for a converter to call through.
        EXPECT_EQ(CUtf8Converter::LoadIcu(path.c_str()), static_cast<int>(0x81D11B02u)) << name;
        EXPECT_EQ(CUtf8Converter::CICUConv::funcs.lib, nullptr);
        EXPECT_EQ(CUtf8Converter::CICUConv::funcs.ucnv_open, nullptr);
        EXPECT_FALSE(isLoaded(path)) << name;
    }
}

TEST_F(LoadIcu, MissingFileLogsTheLoaderText)
{
    std::string expected = loaderText(kMissing);
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    EXPECT_EQ(CUtf8Converter::LoadIcu(kMissing.c_str()), static_cast<int>(0x81D11B00u));
    auto lines = qxDebugCaptureTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 40);
    // Only the text up to "#<" and the closing # are compared; what stands between them is left
    // open.
    std::string prefix = "DynamicLoadIcu failed error " + expected + " #<";
    EXPECT_EQ(lines[0].text.substr(0, prefix.size()), prefix) << lines[0].text;
    EXPECT_EQ(lines[0].text.back(), '#');
}

TEST_F(LoadIcu, RealLibraryByName)
{
    EXPECT_EQ(CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str()), 0);
    CUtf8Converter conv("Shift_JIS");
    EXPECT_NE(conv.conv, nullptr);
    EXPECT_EQ(conv.error, 0u);
}

TEST_F(LoadIcu, OpenWithoutIcuFails)
{
    for (const char* name : {"latin1", "utf-8", "no-such-charset"}) {
        CUtf8Converter conv(name);
        EXPECT_EQ(conv.conv, nullptr) << name;
        EXPECT_NE(conv.error, 0u) << name;
        EXPECT_FALSE(conv.Open(name));
        cString out;
        conv.ToUtf8("abc", out, 0);
        // Where needsConversion is false the 3 bytes pass through unchanged although no converter
        // could be opened; where it is true the output stays empty.
        EXPECT_EQ(out.length, conv.needsConversion ? 0 : 3) << name;
        char buf[8] = "x";
        EXPECT_EQ(conv.ToUtf8Buffer("abc", 3, buf, sizeof buf), conv.needsConversion ? 0u : 3u);
        // The texts differ in their last letter, not just in case, so they must not count as equal
        // even without ICU.
        EXPECT_NE(conv.CompareNoCase("abc", 3, "ABD", 3), 0);
    }
}

} // namespace
