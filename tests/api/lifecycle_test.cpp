// Start-up, reload and clean-up through the exports: their failures, what a
// start-up leaves behind, the temporary folder, the option setter and the
// log.
#include <dlfcn.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <unicode/uvernum.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "api/QxStartup.h"
#include "dispatch/DynamicZqapi.h"
#include "dispatch/ZqapiWrapper.h"
#include "engine/QxScanOption.h"
#include "int_common/src/conv_icu.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "platform/qx_pravix.h"
#include "platform/qxdebug/qxDebug.h"
#include "options/OptionTable.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"

namespace {

// ICU keeps its own start-up data for the process; each clean-up unloads it
// and the next start-up loads it again, which would leave that data without
// a pointer. The tests hold ICU loaded, as a process normally does.
[[maybe_unused]] void* const g_icuHeld = dlopen(kIcuCommonDefault, RTLD_NOW | RTLD_LOCAL);

// Drives start-up, reload and clean-up through the exports against test engine libraries. SetUp
// gives each test its own home folder, fills the settings record and sets TempPath; Start then
// passes that record to one of the two start-up exports. TearDown cleans up whether or not a start
// succeeded, and puts the ICU names and the Pravix folder back for the next test. Because options,
// engines and the log are shared by the whole process, several cases depend on the exact order of
// set, start, reload and clean-up.
class Lifecycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        home = qxtest_ScratchDir(std::string("lc_") + name);
        // The record points into the string's own buffer, so home must not be changed while the
        // record is in use.
        record.HomePath = home.data();
        record.MaxDeComposeDepth = 20;
        record.MaxFrontScanSize = 10;
        record.MaxBackScanSize = 10;
        record.ExtractFileSizeLimit = 20;
        SetTemp(home + "/temp");
    }

    void TearDown() override
    {
        int code = 0;
        kvqx_hf_staticCleanup(&code);
        conv_icu_set_defaults_for_test(nullptr, nullptr);
        Pravix::SetFolder(nullptr);
    }

    // A null object addresses the global option. The assertion is fatal for this helper only; the
    // calling test goes on after a failure.
    void SetTemp(const std::string& folder)
    {
        int code = 0;
        kvqx_hf_setOption(&code, nullptr, "TempPath", folder.c_str(), 0);
        ASSERT_EQ(code, 0);
    }

    // Returns the code the start-up left. A null name selects the working test engine, and saas
    // selects the other export with the same arguments.
    int Start(const char* zqapi = nullptr, bool saas = false)
    {
        // Owning the name here keeps its characters alive until the call returns.
        std::string path = zqapi ? zqapi : qxtest_ZqapiDllName();
        int code = 0;
        (saas ? kvqx_hf_staticInit4SaaS : kvqx_hf_staticInit)(&code, &record, nullptr, 0, qxtest_HostLock, nullptr,
                                                              path.c_str(), nullptr);
        return code;
    }

public:
    // Public because the hooks below are plain lambdas given a Lifecycle reference, through which
    // a derived test could not reach protected members.
    std::string home;
    tagQxSGlobalSettingInfo record{};
};

TEST_F(Lifecycle, StartReloadCleanUp)
{
    ASSERT_EQ(Start(), QX_OK);
    int code = 0;
    kvqx_hf_staticUpdate(&code, &record, nullptr, 0);
    EXPECT_EQ(code, QX_OK);
    // Clean-up is expected to run and store QX_OK even over a negative entry code.
    code = QX_E_NO_MEMORY;
    kvqx_hf_staticCleanup(&code);
    EXPECT_EQ(code, QX_OK);
    // A second clean-up finds nothing left to release and must still succeed.
    kvqx_hf_staticCleanup(&code);
    EXPECT_EQ(code, QX_OK);
    EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary()));
}

// Each row breaks one thing, expects its own error code, undoes the damage and then expects a
// normal start. Anything a failed start left behind would show up in that second start.
TEST_F(Lifecycle, EachFailedStartUpThenStartsCleanly)
{
    using Hook = void (*)(Lifecycle&, bool undo);
    struct Row {
        const char* what;
        int code;
        Hook hook;
        // Serves only as a flag: any non-null text selects the broken engine name built below, and
        // the text itself is not passed on.
        const char* zqapi;
    };
    const std::string broken = qxtest_ZqapiDllName("zqapi64_broken");
    const Row rows[] = {
        {"ICU missing", QX_E_ICU_NOT_LOADABLE,
         [](Lifecycle&, bool undo) {
             // Library names that cannot be found make the load fail even while the test holds the
             // real ICU loaded. Nulls restore the default names.
             conv_icu_set_defaults_for_test(undo ? nullptr : "libqx-no-icu.so.1", undo ? nullptr : "libqx-no-i18n.so.1");
         },
         nullptr},
        {"no home", QX_E_GLOBAL_INIT,
         [](Lifecycle& t, bool undo) {
             // Static, because the record keeps a pointer into this string after the hook has
             // returned.
             static std::string missing;
             missing = t.home + "/missing";
             t.record.HomePath = undo ? t.home.data() : missing.data();
         },
         nullptr},
        {"broken engine", QX_E_ZQAPI_RELOAD, [](Lifecycle&, bool) {}, "broken"},
        {"DLP engine refuses", static_cast<int>(0x81D1131A),
         [](Lifecycle&, bool undo) {
             QxTestHold hold(qxtest_PravixLibrary());
             // 0 makes the engine refuse its initialisation and 1 lets it succeed. The option set
             // below brings the engine into start-up, and the undo switches that option off again.
             hold.Function<void (*)(int)>("pravixstub_SetInitResult")(undo ? 1 : 0);
             int code = 0;
             kvqx_hf_setOption(&code, nullptr, "DLP_EnableComplianceScan", undo ? "no" : "yes", 0);
         },
         nullptr},
    };
    // The stand-in keeps its knob only while it stays loaded.
    QxTestHold pravix(qxtest_PravixLibrary());
    for (const Row& row : rows) {
        row.hook(*this, false);
        EXPECT_EQ(Start(row.zqapi ? broken.c_str() : nullptr), row.code) << row.what;
        row.hook(*this, true);
        EXPECT_EQ(Start(), QX_OK) << row.what;
        int code = 0;
        kvqx_hf_staticCleanup(&code);
        // Set again after the clean-up so that the next row begins with the same TempPath that
        // SetUp gave the first.
        SetTemp(home + "/temp");
    }
    int code = 0;
    // Missing settings are refused as an argument error, and the start that follows must not be
    // affected.
    kvqx_hf_staticInit(&code, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    EXPECT_EQ(Start(), QX_OK) << "after null settings";
}

TEST_F(Lifecycle, NullZqapiPathSetsTheEmptyText)
{
    int code = 0;
    // A value is stored first, so the empty text found later can only have come from the start-up
    // call.
    kvqx_hf_setOption(&code, nullptr, "Zqapi_Path", "something", 0);
    // The first slot is left null for start-up to fill; the second already holds the default
    // thread id.
    void* ids[2] = {nullptr, reinterpret_cast<void*>(qx_DefaultThreadId)};
    kvqx_hf_staticInit(&code, &record, nullptr, 0, nullptr, nullptr, nullptr, ids);
    // The default engine name is not on the search path here.
    EXPECT_EQ(code, QX_E_ZQAPI_RELOAD);
    // The fallback "x" would come back if the option were unset, so this tells an empty value from
    // a missing one.
    EXPECT_STREQ(GetOptionString("Zqapi_Path", "x", nullptr), "");
    // The null slot is filled in although the start-up itself failed.
    EXPECT_EQ(ids[0], reinterpret_cast<void*>(qx_DefaultProcessId));
}

TEST_F(Lifecycle, TempPathChangesAtTheNextReload)
{
    ASSERT_EQ(Start(), QX_OK);
    std::string before = home + "/temp";
    std::string after = home + "/temp2";
    // Changes the option after start-up. Until the reload further down, new engine handles must
    // still receive the old folder.
    SetTemp(after);
    const std::string engine = qxtest_ZqapiLibrary();
    // Cuts the last ZQSetTempPath call out of the engine's log, up to the end of its line, or
    // gives an empty string if there was none.
    auto lastTempPath = [&] {
        std::string log = qxtest_ZqapiLog(engine);
        size_t at = log.rfind("ZQSetTempPath(");
        return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
    };
    ASSERT_TRUE(InitGlobalZqapi(qxtest_ZqapiDllName().c_str()));  // a new engine handle
    // The comma and the closing bracket are part of the search because "/temp" is also the
    // beginning of "/temp2".
    EXPECT_NE(lastTempPath().find("," + before + ")"), std::string::npos) << lastTempPath();
    EXPECT_STREQ(CFileHandler::s_tempPath().data, before.c_str());
    {
        CZqapiWrapper perScan(nullptr, nullptr, nullptr, nullptr, 1, nullptr);  // a per-scan handle
        EXPECT_NE(lastTempPath().find("," + before + ")"), std::string::npos) << lastTempPath();
    }

    int code = 0;
    // The reload is the step that takes over the new folder, for global and per-scan handles
    // alike.
    kvqx_hf_staticUpdate(&code, &record, nullptr, 0);
    ASSERT_EQ(code, QX_OK);
    ASSERT_TRUE(InitGlobalZqapi(qxtest_ZqapiDllName().c_str()));
    EXPECT_NE(lastTempPath().find("," + after + ")"), std::string::npos) << lastTempPath();
    EXPECT_STREQ(CFileHandler::s_tempPath().data, after.c_str());
    {
        CZqapiWrapper perScan(nullptr, nullptr, nullptr, nullptr, 1, nullptr);
        EXPECT_NE(lastTempPath().find("," + after + ")"), std::string::npos) << lastTempPath();
    }
}

TEST_F(Lifecycle, OneExclusivePairPerStartUp)
{
    qxtest_InstallHostLocks();
    // Throws away the calls recorded so far, so the count starts with this start-up.
    qxtest_TakeHostLockCalls();
    ASSERT_EQ(Start(), QX_OK);
    int taken = 0, released = 0;
    for (const HostLockCall& call : qxtest_TakeHostLockCalls()) {
        // Mode 4 is counted as taking the lock and mode 5 as releasing it. Other recorded calls
        // are ignored.
        if (call == HostLockCall{1, 0, 4})
            ++taken;
        if (call == HostLockCall{1, 0, 5})
            ++released;
    }
    EXPECT_EQ(taken, 1);
    EXPECT_EQ(released, 1);
}

TEST_F(Lifecycle, FlippedTextOptionReusesItsCopies)
{
    int code = 0;
    // The sets hold pointers and compare addresses, not text, so they count distinct copies.
    std::set<const char*> globalCopies;
    CQxSScanOption option("flip", "UTF-8");
    tagQxData scanOption{1, &option};
    std::set<const char*> optionCopies;
    // Alternates two values 1000 times. A setter making a fresh copy each time could show many
    // addresses; reuse shows at most two. The last round is 999, an odd number, which leaves
    // "/tmp/a" and "xml" in place.
    for (int i = 0; i < 1000; ++i) {
        const char* value = i % 2 ? "/tmp/a" : "/tmp/b";
        kvqx_hf_setOption(&code, nullptr, "DtSearchTempPath", value, 0);
        globalCopies.insert(GetOptionString("DtSearchTempPath", "", nullptr));
        kvqx_hf_setOption(&code, &scanOption, "dlp_scanresultformat", i % 2 ? "xml" : "plain_text", 0);
        optionCopies.insert(GetOptionString("DLP_ScanResultFormat", "", option.m_pQxScanOption));
    }
    EXPECT_EQ(code, 0);
    EXPECT_LE(globalCopies.size(), 2u);
    EXPECT_LE(optionCopies.size(), 2u);
    EXPECT_STREQ(GetOptionString("DtSearchTempPath", "", nullptr), "/tmp/a");
    EXPECT_STREQ(GetOptionString("DLP_ScanResultFormat", "", option.m_pQxScanOption), "xml");
}

TEST_F(Lifecycle, SetOptionCases)
{
    CQxSScanOption option("set", "UTF-8");
    tagQxData scanOption{1, &option};
    // Points at the same scan option, but with type 2 the setter must store globally. That is why
    // the final values differ, 1000 there and 2000 globally.
    tagQxData filter{2, &option};
    struct Row {
        const char* what;
        tagQxData* object;
        const char* key;
        const char* value;
        // The code on entry. A negative one must come back unchanged and keep the value from being
        // stored.
        int entry;
        int code;
    };
    // The order matters: 2000 is stored globally first, then a null value and a 3000 under a
    // negative code must both leave it alone.
    const Row rows[] = {
        {"scan option, any case", &scanOption, "dlp_maxscansize", "1000", 0, 0},
        {"scan option, global key", &scanOption, "TempPath", "/x", 0, QX_E_NO_SUCH_OPTION},
        {"global, wrong case", nullptr, "dlp_maxscansize", "5", 0, QX_E_NO_SUCH_OPTION},
        {"filter record sets the global option", &filter, "DLP_MaxScanSize", "2000", 0, 0},
        {"empty key", nullptr, "", "1", 0, QX_E_NO_SUCH_OPTION},
        {"null value", nullptr, "DLP_MaxScanSize", nullptr, 0, QX_E_NO_SUCH_OPTION},
        {"negative code", nullptr, "DLP_MaxScanSize", "3000", QX_E_NO_MEMORY, QX_E_NO_MEMORY},
    };
    for (const Row& row : rows) {
        int code = row.entry;
        kvqx_hf_setOption(&code, row.object, row.key, row.value, 0);
        EXPECT_EQ(code, row.code) << row.what;
    }
    EXPECT_EQ(GetOptionInt("DLP_MaxScanSize", 0, option.m_pQxScanOption), 1000);
    EXPECT_EQ(GetOptionInt("DLP_MaxScanSize", 0, nullptr), 2000);
    EXPECT_STREQ(GetOptionString("TempPath", "", nullptr), (home + "/temp").c_str());
}

TEST_F(Lifecycle, LogClosesOnceAndStaysQuiet)
{
    std::string logPath = home + "/qx.log";
    int code = 0;
    kvqx_hf_debugFlag(&code, 1, 0x10050, logPath.c_str(), nullptr, nullptr);  // level cut to 80
    ASSERT_EQ(code, 0);
    // 0x10050 without its upper bits is 0x50, or 80, so level 81 must be off.
    EXPECT_TRUE(qxDebugTestLevel(80));
    EXPECT_FALSE(qxDebugTestLevel(81));
    ASSERT_EQ(Start(nullptr, true), QX_OK);
    // Counted after the start-up, so only closings from here on enter the differences below.
    int before = qxDebugCleanupCount();
    kvqx_hf_staticCleanup4SaaS(&code);
    EXPECT_EQ(qxDebugCleanupCount() - before, 1);
    // Asks for the log again after the clean-up. The error written next must still not appear
    // anywhere in the capture.
    kvqx_hf_debugFlag(&code, 1, 80, logPath.c_str(), nullptr, nullptr);
    qxDebugCaptureStart();
    QX_LOG(QX_LOG_ERROR, "after the clean-up");
    EXPECT_TRUE(qxDebugCaptureTake().empty());
    qxDebugCaptureStop();
    // The other clean-up export runs on a log already closed and must not close it a second time.
    kvqx_hf_staticCleanup(&code);
    EXPECT_EQ(qxDebugCleanupCount() - before, 1);
}

TEST_F(Lifecycle, DebugFlagHandsTheLogToTheEngine)
{
    // Keeps the engine library loaded past the clean-up, so the function fetched from it can still
    // be called at the end.
    QxTestHold pravix(qxtest_PravixLibrary());
    int code = 0;
    kvqx_hf_debugFlag(&code, 1, 60, (home + "/qx.log").c_str(), nullptr, nullptr);
    auto log = pravix.Function<bool (*)(int, const char*)>("pravixstub_Log");
    EXPECT_TRUE(log(20, "from the engine"));
    kvqx_hf_staticCleanup(&code);
    EXPECT_FALSE(log(20, "after"));
}

TEST_F(Lifecycle, LoadIcu)
{
    int code = 0;
    EXPECT_EQ(kvqx_hf_loadICU(&code, ""), QX_E_ICU_ALREADY_LOADED);
    EXPECT_EQ(code, QX_E_ICU_ALREADY_LOADED);
    // With no code pointer the call returns 0, where the same name with a pointer returns the
    // already-loaded code.
    EXPECT_EQ(kvqx_hf_loadICU(nullptr, kIcuCommonDefault), 0);
    EXPECT_EQ(kvqx_hf_loadICU(&code, kIcuCommonDefault), QX_E_ICU_ALREADY_LOADED);
    // The code still holds the previous error here, and the call must replace it with QX_OK.
    EXPECT_EQ(kvqx_hf_loadICU_ex(&code, kIcuCommonDefault, kIcuI18nDefault), QX_OK);
    EXPECT_EQ(code, QX_OK);
}

// Run as a child under strace by the test below.
TEST_F(Lifecycle, StartUpForTrace)
{
    if (!std::getenv("QX_TRACE_CHILD"))
        GTEST_SKIP() << "only as the traced child";
    ASSERT_EQ(Start(), QX_OK);
}

TEST_F(Lifecycle, IcuIsLoadedFromTheSystemOnly)
{
    if (std::system("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is not installed";
    // The traced child runs inside this folder, where a file bearing ICU's library name waits. A
    // search of the current folder would find it.
    std::string decoy = home + "/decoy";
    ASSERT_EQ(std::system(("mkdir -p '" + decoy + "'").c_str()), 0);
    std::string name = "libicuuc.so." + std::to_string(U_ICU_VERSION_MAJOR_NUM);
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // child starts.
    std::ofstream(decoy + "/" + name) << "not a library";
    std::string trace = home + "/trace.txt";
    // readlink adds no terminator. The zeroed buffer and the byte held back supply one.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Leak detection is switched off because it does not work under ptrace, which strace uses. The
    // environment variable lets the filtered test run instead of skipping itself.
    std::string command = "cd '" + decoy + "' && QX_TRACE_CHILD=1 ASAN_OPTIONS=detect_leaks=0 strace -f -e trace=openat -o '" + trace + "' '" +
                          self + "' --gtest_filter=Lifecycle.StartUpForTrace >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(trace);
    std::string line;
    int opened = 0;
    while (std::getline(in, line)) {
        if (line.find(name) == std::string::npos)
            continue;
        EXPECT_EQ(line.find(decoy), std::string::npos) << line;
        // A quote directly before the name means the path had no folder part, so it was opened
        // relative to the current folder.
        EXPECT_EQ(line.find("\"" + name), std::string::npos) << "relative to the current folder: " << line;
        // Attempts that found no file are ordinary search steps and do not count as an opening.
        if (line.find("ENOENT") == std::string::npos)
            ++opened;
    }
    EXPECT_GE(opened, 1) << "ICU was not opened at all";
}

}  // namespace
