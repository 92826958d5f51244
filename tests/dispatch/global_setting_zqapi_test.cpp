#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "platform/qx_codepage.h"
#include "options/OptionTable.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"

namespace {

// The variable exists for its initializer, which registers the environment before main runs.
// GoogleTest owns the object afterwards, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(true));

std::mutex g_statusLock;
// Reports in order of arrival: 0 and 1 surround a load, 2 and 3 an unload. Guarded by
// g_statusLock.
std::vector<std::pair<int, std::string>> g_status;

// A null path is stored as "(null)" because a std::string cannot be built from a null pointer.
void RecordStatus(QxEZqapiStatus status, const char* path)
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    g_status.emplace_back(status, path ? path : "(null)");
}

// Reads and empties the list in one locked step. Tests also call it just to discard the reports of
// their preparations.
std::vector<std::pair<int, std::string>> TakeStatus()
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    std::vector<std::pair<int, std::string>> taken;
    taken.swap(g_status);
    return taken;
}

// The added newline pins the end of the line, so a search for "= 0" does not accept "= 05". The
// start is not pinned.
bool Contains(const std::string& log, const std::string& line)
{
    return log.find(line + "\n") != std::string::npos;
}

// A pattern folder; with the pattern file when withPattern.
std::string PatternFolder(const std::string& name, bool withPattern)
{
    std::string folder = qxtest_ScratchDir(name);
    // The stream is a temporary, so the file is written and closed by the end of the statement,
    // before an engine looks for it.
    if (withPattern)
        std::ofstream(folder + "/zqstub.ptn") << "ZQSTUB-PATTERN 1\n";
    return folder;
}

class Zqapi : public ::testing::Test {
protected:
    // Options come first because loading the global engine reads them. The two journals are
    // emptied last, so a test sees only its own entries.
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        SetZqapiStatusCallback(RecordStatus);
        TakeStatus();
        qxtest_TakeHostLockCalls();
    }
    // The engine goes while the callback and the options are still in place. The code page is
    // reset so that one test's choice does not reach the next. The final loop pins a leaked
    // library on the test that leaked it.
    void TearDown() override
    {
        ReleaseGlobalZqapi();
        SetZqapiStatusCallback(nullptr);
        FreeOptionVariables();
        qx_SetACPForTest(0);
        for (const char* name : {"zqapi64", "zqapi64_noopt", "zqapi64_broken"})
            EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary(name))) << name;
    }
};

TEST_F(Zqapi, LoadGivesTheEngineWithItsInformationOrNothing)
{
    struct Case {
        const char* variant;
        const char* kind;
        bool loads;
    } cases[] = {{"zqapi64", "full", true}, {"zqapi64_noopt", "noopt", true}, {"zqapi64_broken", "broken", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        std::string path = qxtest_ZqapiDllName(c.variant);
        DynamicZqapi* z = DynamicZqapi_Load(path.c_str(), nullptr);
        // Checks both directions: the broken variant must give null, not a half-filled engine.
        ASSERT_EQ(z != nullptr, c.loads);
        if (z) {
            EXPECT_STREQ(z->pszPath, path.c_str());
            EXPECT_EQ(std::string(z->pszInfo), std::string("ZQAPI stand-in 1.0 (") + c.kind + ")");
            // Without a pattern folder the engine loads all the same; only the pattern is not
            // ready.
            EXPECT_EQ(z->bPatternReady, 0u);
            // Loading does not count as a use; the count rises only with AcquireGlobalZqapi.
            EXPECT_EQ(z->nRefCount, 0);
            EXPECT_EQ(qxtest_ZqapiLiveHandles(qxtest_ZqapiLibrary(c.variant)), 1);
            DynamicZqapi_Free(z);
        }
        // Runs for the broken variant too, so a refused load must also unload the library.
        EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary(c.variant)));
    }
    EXPECT_EQ(DynamicZqapi_Load(nullptr, nullptr), nullptr);
    EXPECT_EQ(DynamicZqapi_Load("", nullptr), nullptr);
    EXPECT_EQ(DynamicZqapi_Load("/no/such/zqapi64.dll", nullptr), nullptr);
}

// An engine that loads is still returned when its pattern is not ready. The rows remove one
// condition at a time: an existing folder without the file gets as far as a read that returns -1,
// while a missing folder, an empty one or an engine without the optional entries never reaches the
// read.
TEST_F(Zqapi, PatternIsReadyOnlyWithFolderPatternFileAndOptionalEntries)
{
    std::string withPattern = PatternFolder("zq_with_pattern", true);
    std::string withoutPattern = PatternFolder("zq_without_pattern", false);
    struct Case {
        const char* variant;
        std::string folder;
        uint32_t ready;
        const char* readCall;  // expected ZQReadVirusPattern line, or null when not called
    } cases[] = {
        {"zqapi64", withPattern, 1, "ZQReadVirusPattern(1,0) = 0"},
        {"zqapi64", withoutPattern, 0, "ZQReadVirusPattern(1,0) = -1"},
        {"zqapi64", withPattern + "/missing", 0, nullptr},
        {"zqapi64", "", 0, nullptr},
        {"zqapi64_noopt", withPattern, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variant) + " " + c.folder);
        std::string library = qxtest_ZqapiLibrary(c.variant);
        DynamicZqapi* z = DynamicZqapi_Load(library.c_str(), c.folder.c_str());
        ASSERT_NE(z, nullptr);
        EXPECT_EQ(z->bPatternReady, c.ready);
        std::string log = qxtest_ZqapiLog(library);
        // The folder is handed over even when it does not exist: for "/missing" the log has
        // ZQSetPatternPath but no ZQReadVirusPattern. The variant without optional entries gets
        // neither call.
        bool setsFolder = !c.folder.empty() && std::strcmp(c.variant, "zqapi64") == 0;
        EXPECT_EQ(log.find("ZQSetPatternPath(1," + c.folder + ")") != std::string::npos, setsFolder) << log;
        if (c.readCall)
            EXPECT_TRUE(Contains(log, c.readCall)) << log;
        else
            EXPECT_EQ(log.find("ZQReadVirusPattern"), std::string::npos) << log;
        DynamicZqapi_Free(z);
    }
}

TEST_F(Zqapi, CodePagePicksTheCharacterEnvironment)
{
    // Japanese (932) gives 2, Korean (949) and Traditional Chinese (950) give 1. Simplified
    // Chinese (936) gets 0 like Western 1252, although it is a double-byte page too.
    std::pair<uint32_t, int> cases[] = {{932, 2}, {949, 1}, {950, 1}, {936, 0}, {1252, 0}};
    std::string library = qxtest_ZqapiLibrary();
    for (auto [codePage, type] : cases) {
        // Has to come before the load, since the character environment is chosen there.
        qx_SetACPForTest(codePage);
        DynamicZqapi* z = DynamicZqapi_Load(library.c_str(), nullptr);
        ASSERT_NE(z, nullptr);
        EXPECT_TRUE(Contains(qxtest_ZqapiLog(library), "ZQSetCharacterEnvType(" + std::to_string(type) + ") = 0"))
            << codePage;
        DynamicZqapi_Free(z);
    }
}

TEST_F(Zqapi, EngineFailureDuringLoadLeavesNothingLoaded)
{
    std::string library = qxtest_ZqapiLibrary();
    // The failures come at two stages of the load: at ZQInit itself, and at the later query for
    // the engine's information.
    for (const char* entry : {"ZQInit", "ZQGetZQCInfo"}) {
        SCOPED_TRACE(entry);
        {
            // The hold keeps the library loaded across the call, so the forced result is still set
            // when the load runs and the handle count can be read afterwards. Its scope must end
            // before the check that nothing is loaded.
            QxTestHold hold(library);
            hold.Function<void (*)(const char*, int)>("zqstub_ForceResult")(entry, -3);
            EXPECT_EQ(DynamicZqapi_Load(library.c_str(), nullptr), nullptr);
            // A handle that was opened is quit again.
            EXPECT_EQ(qxtest_ZqapiLiveHandles(library), 0);
        }
        EXPECT_FALSE(qxtest_IsLoaded(library));
    }
}

TEST_F(Zqapi, InitConfiguresTheEngineAndReportsAroundTheLoad)
{
    std::string pattern = PatternFolder("zq_init_pattern", true);
    // With OLE extraction off, the layer setting of 3 must not reach the engine; with it on, 7
    // must.
    struct Case {
        bool ole;
        const char* embedLayer;
        bool embedCall;
    } cases[] = {{false, "3", false}, {true, "7", true}};
    std::string library = qxtest_ZqapiLibrary();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ole);
        ASSERT_TRUE(SetOptionByName("TempPath", "/tmp/zq-temp"));
        // The engine takes the folder a start-up or reload put in force.
        CFileHandler::SetTempPath("/tmp/zq-temp");
        ASSERT_TRUE(SetOptionByName("Zqapi_EnableOleExtraction", c.ole ? "yes" : "no"));
        ASSERT_TRUE(SetOptionByName("Zqapi_PatternPath", pattern.c_str()));
        ASSERT_TRUE(SetOptionByName("Zqapi_EmbedScanLayer", c.embedLayer));
        // Drops lock calls made while the options were set, so the list below belongs to
        // InitGlobalZqapi alone.
        qxtest_TakeHostLockCalls();
        ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
        std::vector<std::pair<int, std::string>> loadReports = {{0, library}, {1, library}};
        EXPECT_EQ(TakeStatus(), loadReports);
        std::vector<HostLockCall> locks = {{0, 1, 0}, {0, 1, 1}};
        EXPECT_EQ(qxtest_TakeHostLockCalls(), locks);

        std::string log = qxtest_ZqapiLog(library);
        for (const char* line : {"ZQSetTempPath(1,/tmp/zq-temp) = 0", "ZQSetExtractArchiveFlag(1,1) = 0",
                                 "ZQSetProcessAllFileInArcFlag(1,1) = 0", "ZQSetCountFileFlag(1,1) = 0",
                                 "ZQSetDecompressLayer(1,1) = 0"})
            EXPECT_TRUE(Contains(log, line)) << line << "\n" << log;
        std::string embed = std::string("ZQSetOleEmbedScanLayer(1,") + c.embedLayer + ") = 0";
        // Compares presence with expectation, so an unwanted call fails just as a missing one
        // does.
        EXPECT_EQ(Contains(log, embed), c.embedCall) << log;
        EXPECT_EQ(log.find("ZQSetProcessAllFileFlag"), std::string::npos);

        ReleaseGlobalZqapi();
        // Nobody has acquired the engine, so the release unloads it at once and both reports are
        // there on return.
        std::vector<std::pair<int, std::string>> unloadReports = {{2, library}, {3, library}};
        EXPECT_EQ(TakeStatus(), unloadReports);
        EXPECT_FALSE(qxtest_IsLoaded(library));
    }
}

// An engine is unloaded when two things hold: it is no longer the current one and its count is 0.
// The test reaches each condition alone before it reaches both.
TEST_F(Zqapi, ReplacedEngineLivesUntilItsLastUserReleasesIt)
{
    std::string first = qxtest_ZqapiLibrary("zqapi64");
    std::string second = qxtest_ZqapiLibrary("zqapi64_noopt");
    ASSERT_TRUE(InitGlobalZqapi(first.c_str()));
    DynamicZqapi* held = AcquireGlobalZqapi();
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->nRefCount, 1);

    ASSERT_TRUE(InitGlobalZqapi(second.c_str()));
    // The first engine has been replaced, but its count of 1 keeps it loaded.
    EXPECT_TRUE(qxtest_IsLoaded(first));
    TakeStatus();
    DynamicZqapi* current = AcquireGlobalZqapi();
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current->pszPath, second.c_str());
    ReleaseDynamicZqapi(current);
    EXPECT_TRUE(TakeStatus().empty());  // current ones stay loaded at count 0

    // Takes the count of the replaced engine from 1 to 0, so this call does the unloading and
    // sends the reports.
    ReleaseDynamicZqapi(held);
    std::vector<std::pair<int, std::string>> reports = {{2, first}, {3, first}};
    EXPECT_EQ(TakeStatus(), reports);
    EXPECT_FALSE(qxtest_IsLoaded(first));
    EXPECT_TRUE(qxtest_IsLoaded(second));
}

TEST_F(Zqapi, FailedReloadKeepsTheCurrentEngine)
{
    std::string good = qxtest_ZqapiLibrary();
    std::string broken = qxtest_ZqapiLibrary("zqapi64_broken");
    ASSERT_TRUE(InitGlobalZqapi(good.c_str()));
    TakeStatus();
    EXPECT_FALSE(InitGlobalZqapi(broken.c_str()));
    // Status 1 arrives although the load failed, so it marks the end of an attempt and not
    // success. No 2 or 3 for the good engine shows that it was never let go.
    std::vector<std::pair<int, std::string>> reports = {{0, broken}, {1, broken}};
    EXPECT_EQ(TakeStatus(), reports);
    DynamicZqapi* current = AcquireGlobalZqapi();
    ASSERT_NE(current, nullptr);
    EXPECT_STREQ(current->pszPath, good.c_str());
    ReleaseDynamicZqapi(current);
    EXPECT_FALSE(qxtest_IsLoaded(broken));
}

TEST_F(Zqapi, ReleaseAtCleanUpWaitsForUsersStillHoldingTheEngine)
{
    std::string library = qxtest_ZqapiLibrary();
    ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
    DynamicZqapi* held = AcquireGlobalZqapi();
    ASSERT_NE(held, nullptr);
    TakeStatus();
    // Only withdraws the engine: new users get null from here on, while the library stays loaded
    // for the one still holding it.
    ReleaseGlobalZqapi();
    EXPECT_EQ(AcquireGlobalZqapi(), nullptr);
    EXPECT_TRUE(TakeStatus().empty());
    EXPECT_TRUE(qxtest_IsLoaded(library));
    EXPECT_NE(held->ZQSetDecompressLayer(held->hEngine, 2), -1);  // still usable
    // With the global reference gone, the last user's release triggers the unload.
    ReleaseDynamicZqapi(held);
    std::vector<std::pair<int, std::string>> reports = {{2, library}, {3, library}};
    EXPECT_EQ(TakeStatus(), reports);
    EXPECT_FALSE(qxtest_IsLoaded(library));
}

// Releasing null and releasing without an engine are both harmless and report nothing.
TEST_F(Zqapi, NoEngineMeansNothingToAcquire)
{
    EXPECT_EQ(AcquireGlobalZqapi(), nullptr);
    ReleaseDynamicZqapi(nullptr);
    ReleaseGlobalZqapi();
    EXPECT_TRUE(TakeStatus().empty());
}

// The stand-ins export the engine's entry points (30, or 25 without the
// optional ones) and the product depends on none of them.
TEST(ZqapiLibraries, EntryPointsAndProductDependencies)
{
    if (!qxtest_HaveTool("nm") || !qxtest_HaveTool("readelf"))
        GTEST_SKIP() << "nm or readelf missing";
    // The broken library exports 29 entries, more than the 25 of the variant that loads, so the
    // number of exports alone does not decide whether a load succeeds.
    std::pair<const char*, int> cases[] = {{"zqapi64", 30}, {"zqapi64_noopt", 25}, {"zqapi64_broken", 29}};
    for (auto [name, count] : cases) {
        // The third column of nm is the symbol name. grep -c prints 0 when nothing matches, so
        // stoi still gets a number.
        std::string out = qxtest_Run("nm -D --defined-only " + qxtest_Quote(qxtest_ZqapiLibrary(name)) +
                                     " | awk '{print $3}' | grep -c '^ZQ'");
        EXPECT_EQ(std::stoi(out), count) << name;
    }
    // NEEDED entries are loaded by the dynamic linker at start-up. An engine listed there would
    // have to be present before the product could run at all.
    std::string needed = qxtest_Run("readelf -d " + qxtest_Quote(QX_PRODUCT_PATH) + " | grep NEEDED");
    for (const char* name : {"zqapi", "Pravix"})
        EXPECT_EQ(needed.find(name), std::string::npos) << needed;
    // Drops the names beginning with kvqx_, then counts the remaining non-empty lines. Any other
    // exported symbol makes the count non-zero, and the failure message lists all exports.
    std::string exported = qxtest_Run("nm -D --defined-only " + qxtest_Quote(QX_PRODUCT_PATH) +
                                      " | awk '{print $3}' | grep -v '^kvqx_' | grep -vc '^$'");
    EXPECT_EQ(std::stoi(exported), 0) << qxtest_Run("nm -D --defined-only " + qxtest_Quote(QX_PRODUCT_PATH));
}

}  // namespace
