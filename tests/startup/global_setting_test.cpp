/*
 * Tests the start-up and tear-down of the global state: the order of the host locks, the loading
 * and unloading of the virus-scan and policy engines, the values readable in between, and the
 * undoing of a start-up that fails part way. The fixture prepares options and a scratch home
 * folder, and each test then goes through Start, StartFails and Stop. A tear-down also frees the
 * options, so a test that starts again must call InitOptionVariables and set Zqapi_Path first.
 * Status reports and lock calls are collected in shared recorders that are emptied when read, so
 * each check sees what happened since the last one.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "filetype/FileTypeTable.h"
#include "expr/QxExpTreeList.h"
#include "engine/QxScanOption.h"
#include "int_common/src/BitArray.h"
#include "int_common/src/QxError.h"
#include "platform/qx_pravix.h"
#include "platform/qx_unlink.h"
#include "platform/qxdebug/qxDebug.h"
#include "dispatch/ExtractText.h"
#include "settings/GlobalVar.h"
#include "startup/GlobalVarStartup.h"
#include "options/OptionTable.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"

namespace {

// GoogleTest wants environments registered before the tests run, which a static initialiser
// ensures, and it takes ownership of the object. The variable exists for that side effect alone.
[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(true));

using Status = std::vector<std::pair<int, std::string>>;
std::mutex g_statusLock;
Status g_status;

// Installed as the status callback. It takes the lock so that a report from another thread cannot
// collide with TakeStatus, and a NULL path becomes a text because std::string cannot hold NULL.
void RecordStatus(QxEZqapiStatus status, const char* path)
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    g_status.emplace_back(status, path ? path : "(null)");
}

Status TakeStatus()
{
    std::lock_guard<std::mutex> guard(g_statusLock);
    Status taken;
    // The swap empties the shared list in the same step, so no report is seen twice or lost
    // between reading and clearing.
    taken.swap(g_status);
    return taken;
}

// The order is part of the check: the {1, 0} pair encloses the {0, 1} pair, so the outer lock is
// taken first and given back last.
const std::vector<HostLockCall> kStartLocks = {{1, 0, 4}, {0, 1, 0}, {0, 1, 1}, {1, 0, 5}};
// The tear-down also waits for conversions in progress: (1,4) exclusive.
const std::vector<HostLockCall> kStopLocks = {{1, 0, 4}, {0, 1, 0}, {0, 1, 1}, {1, 4, 4}, {1, 4, 5}, {1, 0, 5}};

// Lists the set bits in ascending order, one for each byte value, so an expected list has to be
// sorted before it is compared.
std::vector<int> BitsOf(const BitArray* bits)
{
    std::vector<int> set;
    for (int i = 0; i < 256; ++i)
        if (BitArray_Test(bits, i))
            set.push_back(i);
    return set;
}

std::string Text(const char* text)
{
    return text ? text : "(null)";
}

// Option values a failed start-up must leave as they were.
std::map<std::string, std::string> OptionSnapshot()
{
    std::map<std::string, std::string> values;
    // The fallback "(unset)" tells an option without a value from one set to an empty text.
    for (const char* name : {"HomePath", "Zqapi_Path", "TempPath", "DefaultSeparators", "SkippedAsciiFileList",
                             "TextFileExtList", "DLP_PATH"})
        values[name] = Text(GetOptionString(name, "(unset)", nullptr));
    for (const char* name : {"DLP_EnableComplianceScan", "EnableSkipAsciiFile", "UseIncludeList"})
        values[name] = GetOptionBool(name, false, nullptr) ? "yes" : "no";
    values["Zqapi_NumLimitOfExtraction"] = std::to_string(GetOptionInt("Zqapi_NumLimitOfExtraction", -1, nullptr));
    return values;
}

// Keeps the tests apart: each begins with fresh options and emptied recorders, and must end with
// both engine libraries unloaded. The flag started records whether a start-up is in effect, so
// TearDown can stop what a test left running.
class GlobalSetting : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitOptionVariables());
        Pravix::SetFolder(qxtest_PravixFolder().c_str());
        const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The folder carries the test's name, so files of one test do not turn up in another.
        home = qxtest_ScratchDir(std::string("gs_") + name);
        zqapi = qxtest_ZqapiDllName();
        Option("Zqapi_Path", zqapi.c_str());
        Option("TempPath", (home + "/temp").c_str());
        SetZqapiStatusCallback(RecordStatus);
        // Drops what earlier tests left in the recorders.
        TakeStatus();
        qxtest_TakeHostLockCalls();
    }

    void TearDown() override
    {
        // A test that ended early may have left the allocation fault armed, so it is switched off
        // before anything else runs.
        SetGlobalVarAllocFaultForTest(0);
        if (started)
            UninitializeGlobalVar();
        SetZqapiStatusCallback(nullptr);
        FreeOptionVariables();
        // A QxTestHold in a test body is already gone by now, so a library still loaded here is
        // one that the tear-down did not let go.
        EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary()));
        EXPECT_FALSE(qxtest_IsLoaded(qxtest_PravixLibrary()));
    }

    // The assertion ends this helper, not the calling test, which goes on with the option unset.
    void Option(const char* name, const char* value) { ASSERT_TRUE(SetOptionByName(name, value)) << name; }

    tagQxSGlobalSettingInfo Record()
    {
        tagQxSGlobalSettingInfo record{};
        // The record points into the fixture's own string, so it may be used only while the
        // fixture lives.
        record.HomePath = home.data();
        // These sizes lie within the limits that CopyGlobalSettingInfo applies, so the copy keeps
        // them unchanged.
        record.MaxDeComposeDepth = 20;
        record.MaxFrontScanSize = 10;
        record.MaxBackScanSize = 10;
        record.ExtractFileSizeLimit = 20;
        return record;
    }

    void Start(bool saas = false)
    {
        tagQxSGlobalSettingInfo record = Record();
        ASSERT_EQ(saas ? qx_InitializeGlobalVar4SaaS(record) : qx_InitializeGlobalVar(record), 1);
        // Reached only when the start-up succeeded, so TearDown does not stop something that never
        // started.
        started = true;
    }

    void Stop(bool saas = false)
    {
        ASSERT_TRUE(started);
        // Cleared before the call, so a failing check below does not make TearDown stop the global
        // state a second time.
        started = false;
        EXPECT_EQ(saas ? UninitializeGlobalVar4SaaS() : UninitializeGlobalVar(), 1);
    }

    // The code of the CQxError the start-up throws; 0 when it succeeds.
    int32_t StartFails(const tagQxSGlobalSettingInfo& record)
    {
        // A failed start-up shows as an exception and not as a return value. On success started is
        // set, so the caller may go on with Stop or leave the stopping to TearDown.
        try {
            qx_InitializeGlobalVar(record);
        } catch (const CQxError& e) {
            return e.GetErrorCode();
        }
        started = true;
        return 0;
    }

    std::string home;
    std::string zqapi;
    bool started = false;
};

// Runs one full cycle for both variants. The two differ in the initialising function, in the
// policy file and in the export of the default policy, which the SaaS start-up leaves out.
TEST_F(GlobalSetting, StartUpAndTearDownInOrder)
{
    for (bool saas : {false, true}) {
        SCOPED_TRACE(saas ? "4SaaS" : "plain");
        Option("DLP_EnableComplianceScan", "yes");
        Option("EnableStrictEntityMatch", "yes");
        Option("DLP_StrictPolicyCheck", "no");
        Option("EnableIgnoreZeroWidthNonJoiner", "yes");
        Option("ScanTimeLimit", "30");
        Option("TimerCheckGranularity", "2");
        Option("ExtractTimeLimit", "40");
        Option("TimerCheckGranularityForExtract", "3");
        // Turns the log on at level 20, so that the check after the tear-down can show it is still
        // on.
        qxDebugSet(true, 20);
        Start(saas);

        EXPECT_EQ(qxtest_TakeHostLockCalls(), kStartLocks);
        // Statuses 0 and 1 arrive during the start-up and 2 and 3 during the tear-down, each with
        // the path of the engine.
        EXPECT_EQ(TakeStatus(), (Status{{0, zqapi}, {1, zqapi}}));
        std::string zqLog = qxtest_ZqapiLog(qxtest_ZqapiLibrary());
        // Each line is searched for on its own, so neither their order nor other lines in the log
        // matter.
        for (const char* line : {"ZQSetExtractArchiveFlag(1,1) = 0", "ZQSetProcessAllFileInArcFlag(1,1) = 0",
                                 "ZQSetCountFileFlag(1,1) = 0", "ZQSetDecompressLayer(1,1) = 0"})
            EXPECT_NE(zqLog.find(std::string(line) + "\n"), std::string::npos) << line << "\n" << zqLog;

        std::string h = home + "/";
        // The options set above come back as engine settings: EnableStrictEntityMatch "yes" gives
        // "strict", and DLP_StrictPolicyCheck "no" gives "normal". File names are joined to the
        // home folder with its slash.
        std::string init = std::string(saas ? "InitPravix4SaaS(" : "InitPravix(") + h + "kvpeEnum.xml," + h +
                           (saas ? "policy.xml," : "kvpe.pol,") + h + "american-name.txt," + h + "etyv," + h +
                           "qev.conf,{KVDLPPE_ENTITY_MATCH_MODE=strict;KVDLPPE_IGNORE_ZEROWIDTHNONJOINER=yes;"
                           "KVDLPPE_STRICT_POLICY_CHECK=normal}) = 1\n";
        // Timer 1 gets ScanTimeLimit and its granularity, 30 and 2; timer 2 gets the extraction
        // pair, 40 and 3.
        std::string expected = init + (saas ? "" : "ExportDefaultPolicy() = 0\n") +
                               "qx_setTimeOutToTimer(1,30,2) = 0\nqx_setTimeOutToTimer(2,40,3) = 0\n";
        // The whole log is compared, so an extra call or another order fails as well.
        EXPECT_EQ(qxtest_PravixLog(), expected);
        if (!saas) {
            EXPECT_EQ(GetDefaultPolicyText(), "<policy name=\"default\" version=\"1\"/>");
        }
        // The option now holds the resolved folder, with the slash that the record's path lacked.
        EXPECT_STREQ(GetOptionString("HomePath", "", nullptr), h.c_str());
        EXPECT_NE(GetHandleTable(), nullptr);
        EXPECT_NE(GetFilterDispatcher(), nullptr);
        EXPECT_NE(GetGlobalSettingInfo(), nullptr);
        EXPECT_EQ(GetExtractionCountLimit(), 2000);
        EXPECT_EQ(OverridableRecordKeys().size(), 5u);

        Stop(saas);
        // Compared with the start-up there is one more pair, {1, 4}, taken inside the outer lock.
        EXPECT_EQ(qxtest_TakeHostLockCalls(), kStopLocks);
        EXPECT_EQ(TakeStatus(), (Status{{2, zqapi}, {3, zqapi}}));
        EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary()));
        EXPECT_FALSE(qxtest_IsLoaded(qxtest_PravixLibrary()));
        // After the tear-down the accessors must return NULL or an empty text, not pointers to
        // freed objects.
        EXPECT_EQ(GetHandleTable(), nullptr);
        EXPECT_EQ(GetFilterDispatcher(), nullptr);
        EXPECT_EQ(GetGlobalSettingInfo(), nullptr);
        EXPECT_EQ(GetDefaultSeparatorSet(), nullptr);
        EXPECT_EQ(GetExtendedDefaultSeparatorSet(), nullptr);
        EXPECT_EQ(qx_GetDefaultSeparators().length, 0);
        // The log is the clean-up export's to close, in both variants.
        EXPECT_TRUE(qxDebugTestLevel(20) != 0);
        // The tear-down freed the options; the next round sets its own.
        ASSERT_TRUE(InitOptionVariables());
        Option("Zqapi_Path", zqapi.c_str());
        Option("TempPath", (home + "/temp").c_str());
    }
}

TEST_F(GlobalSetting, TearDownStopsTheStartedPolicyEngine)
{
    // The hold keeps the stub library loaded through the tear-down; without it, its log and its
    // started flag would be gone when they are read after Stop.
    QxTestHold pravix(qxtest_PravixLibrary());
    auto running = pravix.Function<int (*)()>("pravixstub_Started");
    auto clear = pravix.Function<void (*)()>("pravixstub_ClearLog");
    ASSERT_TRUE(running && clear);
    for (bool saas : {false, true}) {
        Option("DLP_EnableComplianceScan", "yes");
        Start(saas);
        EXPECT_EQ(running(), 1);
        // Empties the log after the start-up, so the comparison below sees only what the tear-down
        // wrote.
        clear();
        Stop(saas);
        EXPECT_EQ(running(), 0);
        EXPECT_EQ(qxtest_PravixLog(), saas ? "UnInitPravix4SaaS() = 0\n" : "UnInitPravix() = 0\n");
        ASSERT_TRUE(InitOptionVariables());
        Option("Zqapi_Path", zqapi.c_str());
    }
    qxDebugSet(true, 80);
}

// The option for compliance scanning is left at its default here. The engine library is still
// used, because the default policy is exported from it.
TEST_F(GlobalSetting, WithoutComplianceScanThePolicyEngineIsNotStarted)
{
    Start();
    std::string log = qxtest_PravixLog();
    EXPECT_EQ(log.find("InitPravix"), std::string::npos) << log;
    EXPECT_NE(log.find("ExportDefaultPolicy() = 0"), std::string::npos) << log;
}

TEST_F(GlobalSetting, PolicyEngineLibraryThatCannotBeOpened)
{
    // No such folder exists, so the library cannot be opened. SetUp sets the right folder again
    // for the next test.
    Pravix::SetFolder((home + "/no-engine-here").c_str());
    EXPECT_EQ(Pravix::InitPravix("a", "b", "c", "d", "e", {}), 0);
    std::string policy = "kept";
    EXPECT_EQ(Pravix::ExportDefaultPolicy(policy), 0);
    // A failed export leaves the caller's text as it was.
    EXPECT_EQ(policy, "kept");
    EXPECT_FALSE(Pravix::IsOpen());

    // Without compliance scanning the start-up does not need the engine.
    Start();
    Stop();
    ASSERT_TRUE(InitOptionVariables());
    Option("Zqapi_Path", zqapi.c_str());
    Option("DLP_EnableComplianceScan", "yes");
    // With compliance scanning on, the same missing library makes the start-up fail, and the
    // virus-scan engine must not stay loaded.
    EXPECT_EQ(StartFails(Record()), qx_ResultCode(0x131A));
    EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary()));
}

// The record's folder wins over the option unless it is NULL or empty, and when both are empty
// "./" is used. A slash is added only if the path does not already end in a slash or a backslash.
TEST_F(GlobalSetting, HomeFolderFromRecordOrOption)
{
    // On a POSIX file system the colon and the backslashes are ordinary characters, so each of
    // these is a single folder below home. That lets paths in Windows style pass the check that
    // the home folder exists.
    std::string data = home + "/C:\\data";
    std::string q = home + "/D:\\q\\";
    ASSERT_EQ(mkdir(data.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(q.c_str(), 0700), 0);
    struct Case {
        const char* recordHome;  // null: NULL in the record
        std::string option;
        std::string expected;
    } cases[] = {
        {nullptr, data, data + "/"},
        {q.c_str(), data, q},
        {"", "", "./"},
        {nullptr, "", "./"},
        {home.c_str(), "ignored", home + "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.recordHome) + " | " + c.option);
        Option("HomePath", c.option.c_str());
        tagQxSGlobalSettingInfo record = Record();
        record.HomePath = const_cast<char*>(c.recordHome);
        ASSERT_EQ(StartFails(record), 0);
        EXPECT_STREQ(GetOptionString("HomePath", "", nullptr), c.expected.c_str());
        // The copied record keeps the text it was given, NULL included; the resolved folder goes
        // to the option alone.
        EXPECT_STREQ(GetGlobalSettingInfo()->HomePath, c.recordHome);
        Stop();
        ASSERT_TRUE(InitOptionVariables());
        Option("Zqapi_Path", zqapi.c_str());
    }
}

// The home folder is checked before the engines are loaded, so the failure needs no unloading and
// leaves the HomePath option as it was.
TEST_F(GlobalSetting, MissingHomeFolderStopsBeforeAnythingIsLoaded)
{
    std::string missing = home + "/missing";
    tagQxSGlobalSettingInfo record = Record();
    record.HomePath = missing.data();
    std::string before = Text(GetOptionString("HomePath", "", nullptr));
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    EXPECT_EQ(StartFails(record), qx_ResultCode(0x1302));
    std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    qxDebugCaptureStop();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 20);
    // Searching backwards from position 0 tests for a prefix, so whatever the log adds after "#<"
    // does not matter.
    EXPECT_EQ(lines[0].text.rfind("The specified Quendrix home directory \"" + missing + "/\" doesn't exist! #<", 0),
              0u)
        << lines[0].text;
    // Only the outer lock pair was used. The {0, 1} pair of a full start-up is missing, and no
    // status was reported.
    EXPECT_EQ(qxtest_TakeHostLockCalls(), (std::vector<HostLockCall>{{1, 0, 4}, {1, 0, 5}}));
    EXPECT_TRUE(TakeStatus().empty());
    EXPECT_EQ(Text(GetOptionString("HomePath", "", nullptr)), before);
}

// Lets first the virus-scan engine and then the policy engine fail. After each failure the options
// must equal a snapshot taken just before the attempt, and no library loaded by the attempt may
// remain.
TEST_F(GlobalSetting, FailingEngineStepsUndoAndKeepTheOptions)
{
    QxTestHold pravix(qxtest_PravixLibrary());
    auto setInit = pravix.Function<void (*)(int)>("pravixstub_SetInitResult");
    auto running = pravix.Function<int (*)()>("pravixstub_Started");
    ASSERT_TRUE(setInit && running);
    Option("DLP_EnableComplianceScan", "yes");

    // The virus-scan engine lacks a required entry point.
    Option("Zqapi_Path", qxtest_ZqapiLibrary("zqapi64_broken").c_str());
    std::map<std::string, std::string> options = OptionSnapshot();
    EXPECT_EQ(StartFails(Record()), qx_ResultCode(0x130B));
    EXPECT_EQ(OptionSnapshot(), options);
    EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary("zqapi64_broken")));
    EXPECT_EQ(running(), 0);

    // The policy engine does not start: the loaded virus-scan engine goes again.
    Option("Zqapi_Path", zqapi.c_str());
    // Zqapi_Path has just changed and belongs to the snapshot, so it has to be taken again.
    options = OptionSnapshot();
    setInit(0);
    // Removes the reports of the first failed attempt, which would otherwise stand before the ones
    // compared below.
    TakeStatus();
    EXPECT_EQ(StartFails(Record()), qx_ResultCode(0x131A));
    // All four statuses come from one call: 0 and 1 from loading, 2 and 3 from the undoing.
    EXPECT_EQ(TakeStatus(), (Status{{0, zqapi}, {1, zqapi}, {2, zqapi}, {3, zqapi}}));
    EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary()));
    EXPECT_EQ(OptionSnapshot(), options);
    EXPECT_EQ(GetGlobalSettingInfo(), nullptr);

    // The hold has kept the stub and its setting alive, so the result must be put right here. The
    // start-up that follows shows that two failures left nothing in its way; TearDown stops it.
    setInit(1);
    EXPECT_EQ(StartFails(Record()), 0);
    EXPECT_EQ(running(), 1);
}

// Fails the first allocation, then the second and so on, until a start-up gets through. After each
// failure the engines, tables, record, separator sets and options must be as if nothing had been
// started.
TEST_F(GlobalSetting, EveryFailedAllocationUndoesTheStartUp)
{
    QxTestHold pravix(qxtest_PravixLibrary());
    auto running = pravix.Function<int (*)()>("pravixstub_Started");
    ASSERT_TRUE(running);
    // The options and texts that follow give the start-up more to allocate, and so more places to
    // fail: two entries for each of the two file lists and two text extensions.
    Option("DLP_EnableComplianceScan", "yes");
    Option("EnableSkipAsciiFile", "yes");
    Option("SkippedAsciiFileList", "a;b");
    Option("EnableIncludeAsciiFile", "yes");
    Option("IncludedAsciiFileList", "c;d");
    Option("TextFileExtList", "e;f");
    std::map<std::string, std::string> options = OptionSnapshot();
    std::string charset = "utf-8";
    std::string notify = "found %detected%";
    tagQxSGlobalSettingInfo record = Record();
    // With HomePath from Record this makes four texts. The two notify fields share one source
    // string but are copied separately, so they count as two.
    record.DefaultCharset = charset.data();
    record.NotifyContentFilter = notify.data();
    record.NotifyComplianceDetected = notify.data();

    int failures = 0;
    for (int n = 1;; ++n) {
        // The loop has no condition of its own; this bound ends it if the start-up keeps failing.
        ASSERT_LT(n, 100) << "the start-up never succeeds";
        SetGlobalVarAllocFaultForTest(n);
        int32_t code = StartFails(record);
        // The fault is switched off before the checks, so that their own calls cannot run into it.
        SetGlobalVarAllocFaultForTest(0);
        if (code == 0)
            break;
        SCOPED_TRACE(n);
        ++failures;
        EXPECT_EQ(code, qx_ResultCode(5));
        EXPECT_FALSE(qxtest_IsLoaded(qxtest_ZqapiLibrary()));
        EXPECT_EQ(running(), 0);
        EXPECT_EQ(OptionSnapshot(), options);
        EXPECT_EQ(GetGlobalSettingInfo(), nullptr);
        EXPECT_EQ(GetHandleTable(), nullptr);
        EXPECT_EQ(GetFilterDispatcher(), nullptr);
        EXPECT_EQ(GetDefaultSeparatorSet(), nullptr);
        EXPECT_EQ(GetExtendedDefaultSeparatorSet(), nullptr);
    }
    // Each point failed once: the record and its four texts, the table and the
    // dispatcher, the four list entries, the separators, the two extensions.
    // The two list objects stay once made, so later rounds skip them.
    EXPECT_GE(failures, 5 + 2 + 4 + 4 + 2);
    EXPECT_EQ(running(), 1);
    EXPECT_EQ(TextFileExtensions(), (std::vector<std::string>{"e", "f"}));
}

// The depth is limited to 0 to 50, the front size to 1 to 200, the back size to 1 to 400 and the
// extraction size to 1 to 100. A depth of 0 therefore stays 0, while the other three are raised to
// 1.
TEST_F(GlobalSetting, CopyClampsSizesAndCopiesEveryText)
{
    struct Case {
        uint32_t depth, front, back, extract;
        uint32_t wantDepth, wantFront, wantBack, wantExtract;
    } cases[] = {
        {0, 0, 0, 0, 0, 1, 1, 1},
        {50, 200, 400, 100, 50, 200, 400, 100},
        {51, 500, 401, 101, 50, 200, 400, 100},
        {7, 1, 1, 1, 7, 1, 1, 1},
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 50, 200, 400, 100},
    };
    for (const Case& c : cases) {
        tagQxSGlobalSettingInfo record{};
        record.MaxDeComposeDepth = c.depth;
        record.MaxFrontScanSize = c.front;
        record.MaxBackScanSize = c.back;
        record.ExtractFileSizeLimit = c.extract;
        ASSERT_TRUE(CopyGlobalSettingInfo(&record));
        auto copy = GetGlobalSettingInfo();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->MaxDeComposeDepth, c.wantDepth) << c.depth;
        EXPECT_EQ(copy->MaxFrontScanSize, c.wantFront) << c.front;
        EXPECT_EQ(copy->MaxBackScanSize, c.wantBack) << c.back;
        EXPECT_EQ(copy->ExtractFileSizeLimit, c.wantExtract) << c.extract;
    }

    std::vector<std::string> texts;
    // One text for each of the 14 fields listed below. Adding a field there without raising this
    // number would read past the end of texts.
    for (int i = 0; i < 14; ++i)
        texts.push_back("text " + std::to_string(i));
    tagQxSGlobalSettingInfo record{};
    // Pointers to members let a single loop fill and check the fields, and a different text in
    // each shows up two fields that were swapped.
    char* tagQxSGlobalSettingInfo::*fields[] = {
        &tagQxSGlobalSettingInfo::DefaultCharset,
        &tagQxSGlobalSettingInfo::HomePath,
        &tagQxSGlobalSettingInfo::NotifyCharset,
        &tagQxSGlobalSettingInfo::NotifyContentFilter,
        &tagQxSGlobalSettingInfo::NotifyAttachmentFilter,
        &tagQxSGlobalSettingInfo::NotifyStandardFilter,
        &tagQxSGlobalSettingInfo::NotifySizeFilter,
        &tagQxSGlobalSettingInfo::NotifyReserved88,
        &tagQxSGlobalSettingInfo::NotifyMessageSizeDetected,
        &tagQxSGlobalSettingInfo::NotifyAttachmentSizeDetected,
        &tagQxSGlobalSettingInfo::NotifyAttachmentNumDetected,
        &tagQxSGlobalSettingInfo::NotifyRealFileTypeDetected,
        &tagQxSGlobalSettingInfo::NotifyExpressionDetected,
        &tagQxSGlobalSettingInfo::NotifyComplianceDetected,
    };
    for (size_t i = 0; i < std::size(fields); ++i)
        record.*fields[i] = texts[i].data();
    record.Reserved24 = 0xA5A5;
    int marker = 0;
    record.Reserved40 = &marker;
    ASSERT_TRUE(CopyGlobalSettingInfo(&record));
    auto copy = GetGlobalSettingInfo();
    for (size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(Text((*copy).*fields[i]), texts[i]);
        // Equal text at a different address shows that the copy owns its strings and does not
        // share the caller's.
        EXPECT_NE((*copy).*fields[i], record.*fields[i]) << i;
    }
    EXPECT_EQ(copy->Reserved24, 0xA5A5u);
    // The pointer is not carried over, unlike the number in Reserved24.
    EXPECT_EQ(copy->Reserved40, nullptr);

    record.NotifyCharset = nullptr;
    ASSERT_TRUE(CopyGlobalSettingInfo(&record));
    EXPECT_EQ(GetGlobalSettingInfo()->NotifyCharset, nullptr);
    EXPECT_FALSE(CopyGlobalSettingInfo(nullptr));
    // The record was copied without a start-up, so TearDown would not free it; the test has to do
    // so itself.
    FreeGlobalSettingInfo();
    EXPECT_EQ(GetGlobalSettingInfo(), nullptr);
}

// An update builds the new record completely and then puts it in place of the old one. A reader
// that holds the old one keeps it unchanged, and an update that runs out of memory leaves the
// current one in force.
TEST_F(GlobalSetting, UpdateSwapsInANewCopyUnderTheLockAndKeepsItOnFailure)
{
    std::string first = "first", second = "second";
    tagQxSGlobalSettingInfo record{};
    record.NotifyContentFilter = first.data();
    record.MaxFrontScanSize = 5;
    ASSERT_TRUE(CopyGlobalSettingInfo(&record));
    auto held = GetGlobalSettingInfo();
    // Empties the recorder after the first copy, so the pair expected below belongs to the update
    // alone.
    qxtest_TakeHostLockCalls();

    record.NotifyContentFilter = second.data();
    record.MaxFrontScanSize = 6;
    ASSERT_TRUE(CopyGlobalSettingInfo(&record));
    EXPECT_EQ(qxtest_TakeHostLockCalls(), (std::vector<HostLockCall>{{1, 0, 4}, {1, 0, 5}}));
    EXPECT_STREQ(held->NotifyContentFilter, "first");  // a reader's snapshot stays as it was
    EXPECT_EQ(held->MaxFrontScanSize, 5u);
    EXPECT_STREQ(GetGlobalSettingInfo()->NotifyContentFilter, "second");

    for (int n : {1, 2}) {  // the record, then its one text
        SetGlobalVarAllocFaultForTest(n);
        record.NotifyContentFilter = first.data();
        EXPECT_FALSE(CopyGlobalSettingInfo(&record)) << n;
        SetGlobalVarAllocFaultForTest(0);
        EXPECT_STREQ(GetGlobalSettingInfo()->NotifyContentFilter, "second");
    }
    std::vector<const char*> keys = OverridableRecordKeys();
    // Converted to strings so that the texts are compared and not the addresses.
    std::vector<std::string> names(keys.begin(), keys.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DefaultCharset", "MaxDeComposeDepth", "MaxFrontScanSize",
                                               "MaxBackScanSize", "ExtractFileSizeLimit"}));
    EXPECT_TRUE(IsOverridableRecordKey("MaxFrontScanSize"));
    EXPECT_FALSE(IsOverridableRecordKey("maxfrontscansize"));
    EXPECT_FALSE(IsOverridableRecordKey(nullptr));
    FreeGlobalSettingInfo();
}

// Byte 0 is a separator in each case, even with an empty option. The sequences \t, \n and \r stand
// for control characters, an unknown one such as \x gives both the backslash and the letter, and a
// backslash at the end stands for itself. A byte above ASCII such as 0xE9 is left out of the bits
// but stays in the normalised text, which is sorted by byte value.
TEST_F(GlobalSetting, DefaultSeparatorSets)
{
    const std::vector<int> extra = {'"', ',', ';', '<', '>'};
    struct Case {
        const char* option;  // null: the option's default
        std::vector<int> bits;
        std::string normalised;
    } cases[] = {
        {nullptr, {0, '\t', '\n', '\r', ' ', ',', '.'}, "\t\n\r ,."},
        {"\\t,\\", {0, '\t', ',', '\\'}, "\t,\\"},
        {"\\n\\r\\x", {0, '\n', '\r', 'x', '\\'}, "\n\r\\x"},
        {"a\xE9 ", {0, ' ', 'a'}, " a\xE9"},
        {"", {0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Text(c.option));
        if (c.option)
            Option("DefaultSeparators", c.option);
        Start();
        std::vector<int> want = c.bits;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(BitsOf(GetDefaultSeparatorSet()), want);
        // The extended set is the default one plus five fixed characters. A std::set absorbs
        // duplicates such as the comma, which may be in both, and keeps the order that BitsOf
        // uses.
        std::set<int> extended(want.begin(), want.end());
        extended.insert(extra.begin(), extra.end());
        EXPECT_EQ(BitsOf(GetExtendedDefaultSeparatorSet()), std::vector<int>(extended.begin(), extended.end()));
        cString normalised = qx_GetDefaultSeparators();
        EXPECT_EQ(std::string(normalised.data, normalised.length), c.normalised);
        Stop();
        ASSERT_TRUE(InitOptionVariables());
        Option("Zqapi_Path", zqapi.c_str());
    }
}

// A filter set compiled before a tear-down keeps reading the separator sets
// it was built with, also after the next start-up.
TEST_F(GlobalSetting, SeparatorSetsOutliveTheStartUpThatMadeThem)
{
    Start();
    // These plain pointers are kept over the tear-down on purpose, so they must still be readable
    // after Stop and after the second start-up.
    const BitArray* defaults = GetDefaultSeparatorSet();
    const BitArray* extended = GetExtendedDefaultSeparatorSet();
    ASSERT_NE(defaults, nullptr);
    const std::vector<int> bits = BitsOf(defaults), extendedBits = BitsOf(extended);
    Stop();
    ASSERT_TRUE(InitOptionVariables());
    Option("Zqapi_Path", zqapi.c_str());
    Option("DefaultSeparators", "x");
    Start();
    // The other option value must lead to new sets; changing the old ones in place would alter a
    // filter set that still reads them.
    EXPECT_NE(BitsOf(GetDefaultSeparatorSet()), bits);
    EXPECT_EQ(BitsOf(defaults), bits);
    EXPECT_EQ(BitsOf(extended), extendedBits);
}

// Entries are split at semicolons and trimmed of white space, and empty ones are dropped, so "
// a.txt ; \t;b.log;" leaves two. A list that is switched off stays empty whatever its text says.
TEST_F(GlobalSetting, AsciiFileListsAndTextFileExtensions)
{
    using List = std::vector<std::string>;
    struct Case {
        bool skipOn;
        const char* skip;
        bool includeOn;
        const char* include;
        List wantSkip, wantInclude;
    } cases[] = {
        {true, " a.txt ; \t;b.log;", false, "x", {"a.txt", "b.log"}, {}},
        {false, " a.txt ; \t;b.log;", true, "\tlog\r\n;;", {}, {"log"}},
        {true, "", true, ";", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.skip) + " | " + c.include);
        Option("EnableSkipAsciiFile", c.skipOn ? "yes" : "no");
        Option("SkippedAsciiFileList", c.skip);
        Option("EnableIncludeAsciiFile", c.includeOn ? "yes" : "no");
        Option("IncludedAsciiFileList", c.include);
        Start();
        // Starts as the opposite of the expected value, so the check fails if the call does not
        // write the flag.
        bool enabled = !c.skipOn;
        EXPECT_EQ(AsciiFileListEntries(QxAsciiFileList::Skip, &enabled), c.wantSkip);
        EXPECT_EQ(enabled, c.skipOn);
        EXPECT_EQ(AsciiFileListEntries(QxAsciiFileList::Include, &enabled), c.wantInclude);
        EXPECT_EQ(enabled, c.includeOn);
        Stop();
        // The tear-down clears the lists and also reports them as off.
        EXPECT_TRUE(AsciiFileListEntries(QxAsciiFileList::Skip, &enabled).empty());
        EXPECT_FALSE(enabled);
        ASSERT_TRUE(InitOptionVariables());
        Option("Zqapi_Path", zqapi.c_str());
    }

    // The extensions come from the plain start-up only and outlive the tear-down.
    Option("TextFileExtList", " csv ;md;");
    Start();
    EXPECT_EQ(TextFileExtensions(), (List{"csv", "md"}));
    Stop();
    EXPECT_EQ(TextFileExtensions(), (List{"csv", "md"}));
    ASSERT_TRUE(InitOptionVariables());
    Option("Zqapi_Path", zqapi.c_str());
    Option("TextFileExtList", "xml");
    Start(true);
    // The option says "xml", but the SaaS start-up does not read it, so the extensions of the
    // earlier plain start-up remain.
    EXPECT_EQ(TextFileExtensions(), (List{"csv", "md"}));
    Stop(true);
    qxDebugSet(true, 80);
}

// Extensions compare in any case, and one closing bracket at the end is ignored: "csv)" hits the
// entry "csv" but "csv))" does not. With the include list in use and switched on, only its entries
// pass; if that list is off, everything passes for index 16, even an entry of the skip list. Index
// 0 is refused even for a listed extension.
TEST_F(GlobalSetting, TypeForTextExtraction)
{
    struct Case {
        bool useInclude;
        const char* skip;     // null: skip list off
        const char* include;  // null: include list off
        const char* textExt;
        uint32_t index;
        const char* extension;
        bool want;
    } cases[] = {
        {false, nullptr, nullptr, "", 121, "ini", true},
        {false, nullptr, nullptr, "", 121, "LOG", true},
        {false, nullptr, nullptr, "", 121, "doc", false},
        {false, nullptr, nullptr, "md", 121, "MD", true},
        {false, nullptr, nullptr, "md", 98, "md", true},
        {false, nullptr, nullptr, "", 23, "txt", true},
        {false, nullptr, nullptr, "", 23, "exe", false},
        {false, nullptr, nullptr, "", 0, "txt", false},
        {false, nullptr, nullptr, "", 16, "exe", true},
        {false, "csv", nullptr, "", 16, "csv)", false},
        {false, "csv", nullptr, "", 16, "CSV", false},
        {false, "csv", nullptr, "", 16, "txt", true},
        {false, "csv", nullptr, "", 16, "csv))", true},
        {true, "csv", "log", "", 16, "txt", false},
        {true, "csv", "log", "", 16, "log)", true},
        {true, "csv", "log", "", 16, "csv", false},
        {true, "csv", nullptr, "", 16, "csv", true},
        {true, nullptr, "log", "", 0, "log", false},
        {false, "csv", nullptr, "", 16, nullptr, true},
        {false, nullptr, nullptr, "", 121, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.index << " " << Text(c.extension) << " include=" << c.useInclude
                                          << " skip=" << Text(c.skip) << " in=" << Text(c.include));
        // The lists are built during the start-up, so each case sets its options first and then
        // runs a whole cycle.
        Option("UseIncludeList", c.useInclude ? "yes" : "no");
        Option("EnableSkipAsciiFile", c.skip ? "yes" : "no");
        Option("SkippedAsciiFileList", c.skip ? c.skip : "");
        Option("EnableIncludeAsciiFile", c.include ? "yes" : "no");
        Option("IncludedAsciiFileList", c.include ? c.include : "");
        Option("TextFileExtList", c.textExt);
        Start();
        EXPECT_EQ(IsTypeForTextExtraction(c.index, c.extension), c.want);
        Stop();
        ASSERT_TRUE(InitOptionVariables());
        Option("Zqapi_Path", zqapi.c_str());
    }
}

// The texts are stored unchecked and are interpreted when they are read. A flag accepts just "yes"
// and "no", in any case and without extra spaces. A number is read from the start of the text:
// "12abc" gives 12, "abc" gives 0, and a value too large stops at 2147483647.
TEST_F(GlobalSetting, SectionValues)
{
    QxScanOption set;
    EXPECT_FALSE(SetSectionValue(nullptr, nullptr, "1", &set));
    EXPECT_FALSE(SetSectionValue(nullptr, "MaxDeComposeDepth", nullptr, &set));
    EXPECT_FALSE(SetSectionValue(nullptr, "MaxDeComposeDepth", "1", nullptr));

    struct Case {
        const char* value;
        bool boolOk;
        uint8_t boolValue;
        int intValue;
    } cases[] = {
        {"Yes", true, 1, 0}, {"no", true, 0, 0}, {"NO", true, 0, 0},      {"true", false, 0, 0},
        {"yes ", false, 0, 0}, {"12abc", false, 0, 12}, {"abc", false, 0, 0}, {"", false, 0, 0},
        {" -7", false, 0, -7}, {"99999999999", false, 0, 2147483647},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(SetSectionValue(nullptr, "AnyKey", c.value, &set));
        // 9 is neither of the two flag values, so it shows that a refused read leaves the output
        // as it was.
        uint8_t b = 9;
        EXPECT_EQ(GetSectionBool("AnyKey", &b, &set), c.boolOk);
        EXPECT_EQ(b, c.boolOk ? c.boolValue : 9);
        int n = -1;
        // True means that the key was found, not that its text is a number; "abc" also succeeds,
        // with 0.
        EXPECT_TRUE(GetSectionInt("AnyKey", &n, &set));
        EXPECT_EQ(n, c.intValue);
        const char* s = nullptr;
        EXPECT_TRUE(GetSectionString("AnyKey", &s, &set));
        EXPECT_STREQ(s, c.value);
    }

    // Unknown key, null key or set: false, out untouched.
    int n = 42;
    const char* s = "untouched";
    uint8_t b = 7;
    EXPECT_FALSE(GetSectionInt("Other", &n, &set));
    EXPECT_FALSE(GetSectionInt(nullptr, &n, &set));
    EXPECT_FALSE(GetSectionString("AnyKey", &s, nullptr));
    EXPECT_FALSE(GetSectionBool("anykey", &b, &set));  // keys compare exactly
    EXPECT_EQ(n, 42);
    EXPECT_STREQ(s, "untouched");
    EXPECT_EQ(b, 7);

    // A text handed out stays readable after the key is set again.
    ASSERT_TRUE(SetSectionValue(nullptr, "DefaultCharset", "shift_jis", &set));
    ASSERT_TRUE(GetSectionString("DefaultCharset", &s, &set));
    ASSERT_TRUE(SetSectionValue(nullptr, "DefaultCharset", "euc-jp", &set));
    // s still points to the first text, so setting a key again must not free or overwrite the
    // earlier value.
    EXPECT_STREQ(s, "shift_jis");
    ASSERT_TRUE(GetSectionString("DefaultCharset", &s, &set));
    EXPECT_STREQ(s, "euc-jp");
}

// An override in the option set wins over the global record and passes through the same limits.
// "abc" reads as 0 and is raised to 1, whereas "-1" ends at the upper limit of 100 and not at the
// lower one. Depth again accepts 0.
TEST_F(GlobalSetting, RecordSizesOfASectionAreClamped)
{
    tagQxSGlobalSettingInfo record{};
    record.MaxDeComposeDepth = 30;
    record.MaxFrontScanSize = 150;
    record.MaxBackScanSize = 300;
    record.ExtractFileSizeLimit = 20;
    QxScanOption set;
    uint32_t out = 0;
    // Nothing has been copied yet and the set holds no override, so there is no value to hand out.
    EXPECT_FALSE(GetSectionRecordSize("ExtractFileSizeLimit", &out, &set));  // no copy, no override
    ASSERT_TRUE(CopyGlobalSettingInfo(&record));

    struct Case {
        const char* key;
        const char* value;  // null: no override
        uint32_t want;
    } cases[] = {
        {"ExtractFileSizeLimit", nullptr, 20}, {"ExtractFileSizeLimit", "0", 1},
        {"ExtractFileSizeLimit", "101", 100},  {"ExtractFileSizeLimit", "abc", 1},
        {"ExtractFileSizeLimit", "-1", 100},   {"ExtractFileSizeLimit", "55", 55},
        {"MaxDeComposeDepth", nullptr, 30},    {"MaxDeComposeDepth", "0", 0},
        {"MaxDeComposeDepth", "51", 50},       {"MaxFrontScanSize", "500", 200},
        {"MaxFrontScanSize", "12abc", 12},     {"MaxBackScanSize", "401", 400},
        {"MaxBackScanSize", nullptr, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + Text(c.value));
        // A new set for each case, so that an override does not carry over to the cases that
        // expect the record's own value.
        QxScanOption overrides;
        if (c.value) {
            ASSERT_TRUE(SetSectionValue(nullptr, c.key, c.value, &overrides));
        }
        out = 0;
        EXPECT_TRUE(GetSectionRecordSize(c.key, &out, &overrides));
        EXPECT_EQ(out, c.want);
    }
    // Without an option set the global record alone answers.
    EXPECT_TRUE(GetSectionRecordSize("MaxFrontScanSize", &out, nullptr));
    EXPECT_EQ(out, 150u);
    // DefaultCharset is an overridable key but not a size, so it is refused here.
    EXPECT_FALSE(GetSectionRecordSize("DefaultCharset", &out, &set));
    EXPECT_FALSE(GetSectionRecordSize("maxfrontscansize", &out, &set));
    FreeGlobalSettingInfo();
}

// Paths that the hook below reports as failing. The test edits this set between calls to make a
// deletion fail and later succeed.
std::set<std::string> g_undeletable;

bool FailDeletion(const char* path)
{
    return g_undeletable.count(path) != 0;
}

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// A file that cannot be deleted goes on a waiting list, and a later call tries it again. The file
// a fails and waits while b is deleted; once a is deletable, the call for c first clears a and
// then deletes c.
TEST_F(GlobalSetting, PendingTempFilesAreRetriedOnLaterCalls)
{
    std::string a = home + "/a.tmp", b = home + "/b.tmp", c = home + "/c.tmp";
    for (const std::string& path : {a, b, c})
        std::ofstream(path) << "x";
    qx_SetDeleteFileFaultForTest(FailDeletion);
    // Level 80 lets the messages of level 60 through, and these are what the test compares.
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    qxtest_TakeHostLockCalls();

    g_undeletable = {a};
    qx_unlink_JYD_tempfile(cString(a.c_str()));
    EXPECT_EQ(PendingTempFiles(), std::vector<std::string>{a});
    qx_unlink_JYD_tempfile(cString(b.c_str()));
    EXPECT_EQ(PendingTempFiles(), std::vector<std::string>{a});
    g_undeletable.clear();
    qx_unlink_JYD_tempfile(cString(c.c_str()));
    EXPECT_TRUE(PendingTempFiles().empty());
    for (const std::string& path : {a, b, c})
        EXPECT_FALSE(Exists(path)) << path;
    // A file that is already gone needs no further try.
    qx_unlink_JYD_tempfile(cString(a.c_str()));
    EXPECT_TRUE(PendingTempFiles().empty());

    std::vector<std::string> lines;
    for (const QxDebugLine& line : qxDebugCaptureTake()) {
        EXPECT_EQ(line.level, 60);
        // Cuts off the part of the line that begins with " #<". If that mark is missing, find
        // returns npos and the whole text is kept.
        lines.push_back(line.text.substr(0, line.text.find(" #<")));
    }
    qxDebugCaptureStop();
    // Takes the hook out again, so deletions in later tests are not affected.
    qx_SetDeleteFileFaultForTest(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"put temp file to list : " + a, "unlink temp file: " + b,
                                               "remove temp file from list : " + a, "unlink temp file: " + c,
                                               "unlink temp file: " + a}));
    std::vector<HostLockCall> locks;
    // Each of the four unlink calls and each of the four PendingTempFiles calls above takes and
    // releases the list lock once, which makes eight pairs. Another call to either function in
    // this test changes the number.
    for (int i = 0; i < 4 + 4; ++i)  // four deletions, four list reads
        locks.insert(locks.end(), {{0, 2, 0}, {0, 2, 1}});
    EXPECT_EQ(qxtest_TakeHostLockCalls(), locks);
}

}  // namespace
