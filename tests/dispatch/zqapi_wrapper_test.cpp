#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "filetype/FileTypeTable.h"
#include "dispatch/ZqapiWrapper.h"
#include "options/OptionTable.h"
#include "settings/GlobalVar.h"
#include "support/host_locks.h"
#include "support/qx_tool.h"
#include "support/standins.h"
#include "support/test_archives.h"
#include "support/zqapi_driver.h"

namespace {

namespace fs = std::filesystem;

// Registered during static initialisation, before the tests run. The variable exists only to make
// that call happen, and GoogleTest owns the environment.
[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(true));

using Locks = std::vector<HostLockCall>;
// One locked section on mutex 1, as two recorded calls. Expected lists append this pair once per
// locked step, so three steps compare as six calls.
const Locks kOneLock = {{0, 1, 0}, {0, 1, 1}};

// The search resumes one character after each hit, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t CountOf(const std::string& log, const std::string& what)
{
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1))
        ++n;
    return n;
}

// A global, because the status callback has no argument for user data. Tests clear it before use,
// since TearDown removes the callback but leaves the entries.
std::vector<std::pair<int, std::string>> g_status;
void RecordStatus(QxEZqapiStatus status, const char* path)
{
    g_status.emplace_back(status, path);
}

// The stand-in loaded as the process-wide engine, with an absolute
// temporary folder that must be empty after every test.
class ZqapiWrapper : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves hold null, and TearDown still runs after it.
        if (!qxtest_HaveTool("python3"))
            GTEST_SKIP() << "python3 missing";
        ASSERT_TRUE(InitOptionVariables());
        // Named after the running test, so that tests do not share files.
        base = qxtest_ScratchDir(std::string("zqwrap-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        temp = base + "/temp";
        fs::create_directories(temp);
        fs::create_directories(base + "/in");
        ASSERT_TRUE(SetOptionByName("TempPath", temp.c_str()));
        ApplyTempPath();  // as a start-up takes it
        hold = std::make_unique<QxTestHold>(library);
        ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
        // Throws away the lock calls made by loading, so a test sees only its own.
        qxtest_TakeHostLockCalls();
    }
    void TearDown() override
    {
        // SetUp stopped before the engine was loaded, so there is nothing to release and no
        // library to ask.
        if (!hold)
            return;
        // The engine has to go before the counts below, so that whatever it holds itself is not
        // taken for a leak.
        ReleaseGlobalZqapi();
        SetZqapiStatusCallback(nullptr);
        EXPECT_EQ(count("zqstub_LiveHandles"), 0);
        EXPECT_EQ(count("zqstub_LiveResources"), 0);
        EXPECT_EQ(count("zqstub_LiveTempFiles"), 0);
        hold->Function<void (*)(const char*, int)>("zqstub_ForceResult")(nullptr, 0);
        hold->Function<void (*)(const char*, int, int, int)>("zqstub_ForceType")(nullptr, 0, 0, 0);
        hold->Function<void (*)(uint32_t)>("zqstub_SetShortRead")(0);
        hold->Function<void (*)(int, void (*)(void*), void*)>("zqstub_SetMemberHook")(0, nullptr, nullptr);
        hold.reset();
        EXPECT_EQ(qxtest_FolderEntries(temp), std::vector<std::string>());
        FreeOptionVariables();
    }

    int count(const char* name) const { return hold->Function<int (*)()>(name)(); }
    // Makes one engine entry point return the given result until force(nullptr, 0) lifts it.
    void force(const char* entry, int result) const
    {
        hold->Function<void (*)(const char*, int)>("zqstub_ForceResult")(entry, result);
    }
    // Sets what the engine answers for the member of this name: a type pair, or a failure when
    // code is not 0. A null name lifts it.
    void forceType(const char* name, int type, int subtype, int code) const
    {
        hold->Function<void (*)(const char*, int, int, int)>("zqstub_ForceType")(name, type, subtype, code);
    }
    std::string log() const { return qxtest_ZqapiLog(library); }

    const std::string library = qxtest_ZqapiLibrary();
    std::unique_ptr<QxTestHold> hold;
    std::string base, temp;
};

TEST(ZqapiTypeIndex, RowsByPairWithSignedTypes)
{
    // Some types have one row for all the subtypes tried (4003 gives 77 for 0 and 9), others
    // depend on the subtype (1 gives 110 for 6 but 113 for 99). Row 121 is the answer when nothing
    // matches. Cut to signed 16 bits, 65535 would become -1 and wrongly give row 98, and 0x10000 +
    // 4003 would give row 77.
    struct Case {
        int type, subtype, row;
    } cases[] = {
        {4003, 0, 77},   {4003, 9, 77},  {1, 6, 110},   {1, 99, 113},  {7, 2, 29},   {4045, 1, 118},
        {-1, 0, 98},     {-1, 7, 98},    {9999, 0, 121}, {-2, 0, 121},
        // Outside the signed 16-bit range a type names no row, though its
        // low 16 bits would.
        {65535, 0, 121}, {0x10000 + 4003, 0, 121}, {-32769, 0, 121},
    };
    for (const Case& c : cases)
        EXPECT_EQ(_getFileTypeInfoIndex(c.type, c.subtype, "f"), c.row) << c.type << "/" << c.subtype;
}

// Takes the three ways to ask for a type in turn: an archive member, a file on disk and a block of
// memory. Type 65534 stands for empty input and 65535 for a failed check, both with row 121. The
// subtype of empty input differs by form: 65535 for a file or member, 0 for memory.
TEST_F(ZqapiWrapper, TypeChecksAndTheirFallbacks)
{
    const std::string zip = base + "/in/a.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", zip, {{"one", "1"}}));
    const std::string empty = base + "/in/empty";
    qxtest_WriteFile(empty, "");
    const std::string text = base + "/in/note.txt";
    qxtest_WriteFile(text, "plain words\n");
    CZqapiWrapper wrapper(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_EQ(wrapper.m_bInitialized, 1);
    // Written as type/subtype@row, so "4003/0@77" is type 4003, subtype 0, row 77.
    auto pair = [](const _QxZqapiCheckResult& r) {
        return std::to_string(r.usType) + "/" + std::to_string(r.usSubType) + "@" + std::to_string(r.nFileTypeIndex);
    };

    // A member: by its inner handle, else by its file path.
    const std::string inner = qxtest_ReadFile(zip);
    const std::string outer = base + "/in/members.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", outer, {{"zip.bin", inner}, {"text.bin", "some words\n"},
                                                  {"norow.bin", inner}, {"fail.bin", inner}, {"empty.bin", "x"}}));
    // A type without a row (9999) and a failure (-7) both send the check on to the member's file
    // path, which finds 4003/0@77. The code -2 means empty and is final, so "empty.bin" is
    // reported as 65534 although it holds a byte.
    forceType("norow.bin", 9999, 0, 0);
    forceType("fail.bin", 0, 0, -7);
    forceType("empty.bin", 0, 0, -2);
    QxTestDrive drive;
    // Keeps the driver from opening the zip members, whose own contents would otherwise add
    // entries to the list.
    drive.maxDepth = 1;
    qxtest_Drive("members.zip", outer, drive);
    forceType(nullptr, 0, 0, 0);
    const std::vector<std::string> want = {"4003/0@77", "18/0@16", "4003/0@77", "4003/0@77", "65534/65535@121"};
    std::vector<std::string> got;
    for (const QxTestDriven& m : drive.members)
        got.push_back(pair(m.type));
    EXPECT_EQ(got, want);
    // The fallbacks asked for the type by path; the member typed by its
    // inner handle, and the empty one, did not.
    EXPECT_EQ(CountOf(log(), "ZQResourceDataType("), 2u);

    // A file by name and path.
    EXPECT_EQ(pair(wrapper.checkType("a.zip", zip.c_str())), "4003/0@77");
    EXPECT_EQ(pair(wrapper.checkType("e", empty.c_str())), "65534/65535@121");
    EXPECT_EQ(pair(wrapper.checkType("x", (base + "/in/missing").c_str())), "65535/65535@121");
    EXPECT_EQ(pair(wrapper.checkType("x", nullptr)), "65535/65535@121");

    // Memory.
    const std::string bytes = qxtest_ReadFile(zip);
    EXPECT_EQ(pair(wrapper.checkType("m", bytes.data(), bytes.size())), "4003/0@77");
    EXPECT_EQ(pair(wrapper.checkType("m", "", 0)), "65534/0@121");
    EXPECT_EQ(pair(wrapper.checkType("m", "\x01\x02\x03\x04", 4)), "9999/0@121");
    // Above 4 GiB the engine would see a cut size: refused before it.
    const size_t before = CountOf(log(), "ZQOpenResource");
    // The size is only claimed, as the buffer is much smaller. Cut to 32 bits it would be 0.
    EXPECT_EQ(pair(wrapper.checkType("m", bytes.data(), uint64_t(1) << 32)), "65535/65535@121");
    EXPECT_EQ(CountOf(log(), "ZQOpenResource"), before);
    // A failed close spoils the result just as a failed open does. The force is lifted in each
    // round so that only one entry fails at a time.
    for (const char* entry : {"ZQOpenResource", "ZQCloseResource"}) {
        force(entry, -1);
        EXPECT_EQ(pair(wrapper.checkType("m", bytes.data(), bytes.size())), "65535/65535@121") << entry;
        force(nullptr, 0);
    }
}

// Pattern folder with the stand-in's pattern file.
std::string PatternFolder(const std::string& base)
{
    // The pattern path option is given this folder, not the file in it.
    std::string folder = base + "/pattern";
    fs::create_directories(folder);
    qxtest_WriteFile(folder + "/zqstub.ptn", "ZQSTUB-PATTERN 1\n");
    return folder;
}

// Never expected to do any work: the wrapper only has to see that a callback was given.
int NoEmbed(int64_t, ZQ_OEI*, void*)
{
    return 0;
}

// The loaded engine's pattern is lent to a scan's handle only with the
// pattern ready, the option on and an OLE callback given, under the mutex.
TEST_F(ZqapiWrapper, PatternLentOnlyWithPatternOptionAndCallback)
{
    const std::string pattern = PatternFolder(base);
    struct Case {
        const char* name;
        bool ready, option, callback, lent;
    } cases[] = {
        {"all three", true, true, true, true},
        {"no pattern", false, true, true, false},
        {"option off", true, false, true, false},
        {"no callback", true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On for the load in every case and set to the case's own value only afterwards. "option
        // off" therefore meets a ready pattern and shows that the option counts when the wrapper
        // is built.
        ASSERT_TRUE(SetOptionByName("Zqapi_EnableOleExtraction", "yes"));
        ASSERT_TRUE(SetOptionByName("Zqapi_PatternPath", c.ready ? pattern.c_str() : (base + "/none").c_str()));
        ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
        // Taken only to read the loaded engine's state and handle. The reference is given back
        // below, before a wrapper is built.
        DynamicZqapi* z = AcquireGlobalZqapi();
        ASSERT_NE(z, nullptr);
        ASSERT_EQ(z->bPatternReady, c.ready ? 1u : 0u);
        const int64_t loaded = z->hEngine;
        ReleaseDynamicZqapi(z);
        ASSERT_TRUE(SetOptionByName("Zqapi_EnableOleExtraction", c.option ? "yes" : "no"));
        qxtest_TakeHostLockCalls();
        // Copied out because the log is read after the wrapper has gone.
        int64_t handle;
        Locks during;
        {
            CZqapiWrapper wrapper(nullptr, nullptr, nullptr, c.callback ? NoEmbed : nullptr, 0, nullptr);
            ASSERT_EQ(wrapper.m_bInitialized, 1);
            handle = wrapper.m_hEngine;
            // Taken while the wrapper still lives, so that the locking of its destructor stays out
            // of the list.
            during = qxtest_TakeHostLockCalls();
        }
        // Acquire, ZQInit, and the lending when it happens, each under mutex 1.
        Locks want = kOneLock;
        want.insert(want.end(), kOneLock.begin(), kOneLock.end());
        if (c.lent)
            want.insert(want.end(), kOneLock.begin(), kOneLock.end());
        EXPECT_EQ(during, want);
        const std::vector<std::string> calls = qxtest_ZqapiCallsOn(log(), handle);
        const std::string lend = "ZQReadVirusPattern(" + std::to_string(handle) + "," + std::to_string(loaded) + ") = 0";
        const std::string embed = "ZQSetOleEmbedCallBackFunc(" + std::to_string(handle) + ",set) = 0";
        // Gives the position of a log line, or calls.size() when it is missing, so "less than the
        // size" below means that the call was made.
        const auto at = [&](const std::string& line) { return std::find(calls.begin(), calls.end(), line) - calls.begin(); };
        EXPECT_EQ(at(lend) < static_cast<long>(calls.size()), c.lent);
        EXPECT_EQ(at(embed) < static_cast<long>(calls.size()), c.lent);
        if (c.lent) {
            // The pattern has to be in the handle before the OLE callback is set.
            EXPECT_LT(at(lend), at(embed));
        }
    }
}

// What a callback's nested wrapper did, seen from inside the callback.
struct NestedSeen {
    // Starts at -1 so that a callback that never ran differs from a nested wrapper that failed,
    // which gives 0.
    int initialised = -1;
    int64_t handle = 0;
    int64_t context = 0;
    Locks locks;
};
NestedSeen g_nested;

// Builds and destroys a wrapper from the context the engine passes in. Emptying the lock record
// before and taking it after the inner block leaves exactly the calls of the nested wrapper's
// whole life, its destructor included.
int NestedPostExtract(int64_t context, RESOURCE*, void*)
{
    qxtest_TakeHostLockCalls();
    {
        CZqapiWrapper nested(context);
        g_nested.initialised = nested.m_bInitialized;
        g_nested.handle = nested.m_hEngine;
        g_nested.context = context;
    }
    g_nested.locks = qxtest_TakeHostLockCalls();
    return 0;
}

TEST_F(ZqapiWrapper, NestedWrapperOpensAChildAndSetsNothing)
{
    const std::string pattern = PatternFolder(base);
    const std::string zip = base + "/in/a.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", zip, {{"one", "1"}}));
    struct Case {
        const char* name;
        bool ole;
    } cases[] = {{"ole off", false}, {"ole on", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SetOptionByName("Zqapi_EnableOleExtraction", c.ole ? "yes" : "no"));
        ASSERT_TRUE(SetOptionByName("Zqapi_PatternPath", pattern.c_str()));
        ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
        DynamicZqapi* z = AcquireGlobalZqapi();
        // The handle of the engine as loaded: the nested wrapper's pattern must come from this
        // one, not from the outer wrapper's handle.
        const int64_t loaded = z->hEngine;
        ReleaseDynamicZqapi(z);
        // Cleared for each case, so results of the case before cannot pass for new ones.
        g_nested = NestedSeen{};
        {
            CZqapiWrapper wrapper(nullptr, nullptr, NestedPostExtract, nullptr, 0, nullptr);
            wrapper.processFile("a.zip", zip.c_str(), nullptr);
            // The context given to the callback is the outer wrapper's own handle, and that is
            // what makes the nested one its child.
            EXPECT_EQ(g_nested.context, wrapper.m_hEngine);
            EXPECT_EQ(wrapper.m_pZqapi->nRefCount, 1);  // the nested one let go
        }
        EXPECT_EQ(g_nested.initialised, 1);
        // Count, ZQInit, lending when on, ZQQuit, count: each under mutex 1.
        Locks want;
        for (int i = 0; i < (c.ole ? 5 : 4); ++i)
            want.insert(want.end(), kOneLock.begin(), kOneLock.end());
        EXPECT_EQ(g_nested.locks, want);
        const std::string h = std::to_string(g_nested.handle);
        // The whole list of calls on the nested handle: no callback and no layer is set on it,
        // only the pattern is lent when the option is on, and then it quits.
        std::vector<std::string> calls = {"ZQQuit(" + h + ") = 0"};
        if (c.ole)
            calls.insert(calls.begin(), "ZQReadVirusPattern(" + h + "," + std::to_string(loaded) + ") = 0");
        EXPECT_EQ(qxtest_ZqapiCallsOn(log(), g_nested.handle), calls);
        // ZQInit is logged with the outer handle as its argument and the new handle on the next
        // line, which shows the parent and child link.
        EXPECT_NE(log().find("ZQInit(" + std::to_string(g_nested.context) + ") = 0\n  handle " + h + "\n"),
                  std::string::npos);
    }
    // Outside an engine call there is no engine to nest in.
    CZqapiWrapper outside(5);
    EXPECT_EQ(outside.m_bInitialized, 0);
    EXPECT_EQ(outside.m_pZqapi, nullptr);
    EXPECT_EQ(outside.getZqapiInfo(), nullptr);
}

// 200000 bytes take four reads: three of 65535 make 196605, and the last brings the remaining
// 3395.
TEST_F(ZqapiWrapper, ReadsInPiecesOfAtMost65535Bytes)
{
    std::string bytes(200000, '\0');
    // The values repeat every 256 bytes and 65535 is no multiple of 256, so a piece copied to the
    // wrong offset shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    CZqapiWrapper wrapper(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
    int64_t inner = 0;
    // Opened directly on the engine, so the test owns this handle and has to close it itself
    // further down.
    ASSERT_EQ(wrapper.m_pZqapi->ZQOpenResource(bytes.data(), ZQ_RESOURCE_MEMORY, 0, 0, 200000, &inner), 0);
    RESOURCE member{const_cast<char*>(""), const_cast<char*>("m"), inner, ZQ_RESOURCE_MEMORY};
    EXPECT_EQ(wrapper.getResourceSize(&member), 200000);
    std::string out(200000, 'x');
    hold->Function<void (*)()>("zqstub_ClearLog")();
    EXPECT_EQ(wrapper.readResource(&member, out.data(), 200000), 200000);
    EXPECT_EQ(out, bytes);
    const std::string l = log();
    EXPECT_EQ(CountOf(l, "ZQLseekResource("), 1u);
    EXPECT_EQ(CountOf(l, "ZQReadResource("), 4u);
    // A full piece answers 0, meaning more follows; the last one answers 1, meaning the end.
    EXPECT_EQ(CountOf(l, ",65535,65535) = 0"), 3u);
    EXPECT_EQ(CountOf(l, ",3395,3395) = 1"), 1u);
    // Again from the start: the resource is rewound.
    EXPECT_EQ(wrapper.readResource(&member, out.data(), 10), 10);
    EXPECT_EQ(out.substr(0, 10), bytes.substr(0, 10));

    // An engine that ends early gives a total short of the size.
    hold->Function<void (*)(uint32_t)>("zqstub_SetShortRead")(100);
    EXPECT_EQ(wrapper.readResource(&member, out.data(), 200000), 199900);
    // A read that answers "more" with nothing read would never end.
    force("ZQReadResource", 0);
    EXPECT_EQ(wrapper.readResource(&member, out.data(), 200000), -1);
    hold->Function<void (*)(uint32_t)>("zqstub_SetShortRead")(0);
    // An engine error gives -1, with no partial count.
    force("ZQReadResource", -4);
    EXPECT_EQ(wrapper.readResource(&member, out.data(), 200000), -1);
    force(nullptr, 0);
    EXPECT_EQ(wrapper.m_pZqapi->ZQCloseResource(inner), 0);

    // Without an engine both calls must answer -1 before they touch the handle, which is closed by
    // now.
    CZqapiWrapper outside(1);
    EXPECT_EQ(outside.getResourceSize(&member), -1);
    EXPECT_EQ(outside.readResource(&member, out.data(), 10), -1);
}

// Runs the same archive through the four processing forms, then checks the setters and the size
// limit. The members come out the same whether the archive was a file or a block of memory.
TEST_F(ZqapiWrapper, ProcessingFormsAndSettings)
{
    const std::string zip = base + "/in/a.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", zip, {{"one.txt", "1"}, {"two.txt", "22"}}));
    const std::string bytes = qxtest_ReadFile(zip);
    ASSERT_TRUE(SetOptionByName("Zqapi_SmartExtract", "yes"));
    struct Case {
        const char* name;
        std::function<void(CZqapiWrapper&, QxTestDrive&)> run;
        const char* entry;
        uint32_t kind;  // of the members
    } cases[] = {
        {"file", [&](CZqapiWrapper& w, QxTestDrive& d) { w.processFile("a.zip", zip.c_str(), &d); }, "ZQProcessFile",
         ZQ_RESOURCE_MEMORY},
        {"memory", [&](CZqapiWrapper& w, QxTestDrive& d) { w.processFile("a.zip", bytes.data(), bytes.size(), &d); },
         "ZQProcessFile", ZQ_RESOURCE_MEMORY},
        {"scan file", [&](CZqapiWrapper& w, QxTestDrive& d) { w.scanResource("a.zip", zip.c_str(), &d); },
         "ZQScanResource", ZQ_RESOURCE_MEMORY},
        {"scan memory", [&](CZqapiWrapper& w, QxTestDrive& d) { w.scanResource("a.zip", bytes.data(), bytes.size(), &d); },
         "ZQScanResource", ZQ_RESOURCE_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QxTestDrive drive;
        CZqapiWrapper wrapper(qxtest_DriveProcessFile, nullptr, qxtest_DrivePostExtract, nullptr, 0, nullptr);
        // Cleared after the wrapper is built, so the count below covers only the processing call.
        hold->Function<void (*)()>("zqstub_ClearLog")();
        c.run(wrapper, drive);
        ASSERT_EQ(drive.members.size(), 2u);
        EXPECT_EQ(drive.members[0].bytes, "1");
        EXPECT_EQ(drive.members[1].bytes, "22");
        EXPECT_EQ(drive.members[1].kind, c.kind);
        EXPECT_EQ(CountOf(log(), std::string(c.entry) + "(" + std::to_string(wrapper.m_hEngine) + ","), 1u);
    }
    {
        // The memory form names the block as the engine expects.
        CZqapiWrapper wrapper(nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        EXPECT_STREQ(wrapper.getZqapiInfo(), "ZQAPI stand-in 1.0 (full)");
        const std::string h = std::to_string(wrapper.m_hEngine);
        hold->Function<void (*)()>("zqstub_ClearLog")();
        wrapper.customZqdtSettings({1});  // no pattern: layer 1 all the same
        wrapper.customZqdtSettings({0});
        // Both calls log null because this wrapper was given no post-extract callback: restoring
        // puts back what the constructor got, which here is nothing.
        wrapper.disablePostExtractCallback();
        wrapper.restorePostExtractCallback();
        const std::vector<std::string> calls = {"ZQSetDecompressLayer(" + h + ",1) = 0", "ZQSetDecompressLayer(" + h + ",1) = 0",
                                                "ZQSetPostExtractArchFunc(" + h + ",null) = 0",
                                                "ZQSetPostExtractArchFunc(" + h + ",null) = 0"};
        EXPECT_EQ(qxtest_ZqapiCallsOn(log(), wrapper.m_hEngine), calls);
        // Sizes the engine cannot take are not handed over.
        wrapper.processFile("big", bytes.data(), uint64_t(1) << 32, nullptr);
        EXPECT_EQ(CountOf(log(), "ZQOpenResource("), 0u);
    }
}

// The counterpart of the settings check above: with the pattern ready and the option on, {1}
// selects the configured layer 6 while {0} still gives 1. The wrapper has no OLE callback, so the
// layer does not depend on one.
TEST_F(ZqapiWrapper, EmbedLayerWithPattern)
{
    ASSERT_TRUE(SetOptionByName("Zqapi_EnableOleExtraction", "yes"));
    ASSERT_TRUE(SetOptionByName("Zqapi_PatternPath", PatternFolder(base).c_str()));
    ASSERT_TRUE(SetOptionByName("Zqapi_EmbedScanLayer", "6"));
    // Loaded again because the fixture's load came before these options were set.
    ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
    CZqapiWrapper wrapper(nullptr, nullptr, qxtest_DrivePostExtract, nullptr, 0, nullptr);
    const std::string h = std::to_string(wrapper.m_hEngine);
    hold->Function<void (*)()>("zqstub_ClearLog")();
    wrapper.customZqdtSettings({1});
    wrapper.customZqdtSettings({0});
    wrapper.disablePostExtractCallback();
    wrapper.restorePostExtractCallback();
    const std::vector<std::string> calls = {"ZQSetDecompressLayer(" + h + ",6) = 0", "ZQSetDecompressLayer(" + h + ",1) = 0",
                                            "ZQSetPostExtractArchFunc(" + h + ",null) = 0",
                                            "ZQSetPostExtractArchFunc(" + h + ",set) = 0"};
    EXPECT_EQ(qxtest_ZqapiCallsOn(log(), wrapper.m_hEngine), calls);
}

TEST_F(ZqapiWrapper, DriverRecursesCountsAndNamesTheChain)
{
    if (!qxtest_HaveTool("7z") || !qxtest_HaveTool("gzip"))
        GTEST_SKIP() << "7z or gzip missing";
    // Built from the inside out, since each archive needs the finished bytes of the one it holds.
    const std::string c7z = base + "/in/c.7z", tgz = base + "/in/b.tar.gz", tar = base + "/in/b.tar";
    ASSERT_TRUE(qxtest_MakeArchive("7z", c7z, {{"d.txt", "deep text\n"}}));
    ASSERT_TRUE(qxtest_MakeArchive("tar", tar, {{"c.7z", qxtest_ReadFile(c7z)}}));
    int status = -1;
    qxtest_Run("gzip -c " + qxtest_Quote(tar) + " > " + qxtest_Quote(tgz), &status);
    ASSERT_EQ(status, 0);
    const std::string zip = base + "/in/a.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", zip, {{"b.tar.gz", qxtest_ReadFile(tgz)}}));

    // The depth limits the levels below the outer archive, so the longest chain has depth + 1
    // names. The tar inside b.tar.gz adds no name and uses no level: c.7z follows b.tar.gz
    // directly.
    struct Case {
        int depth;
        std::vector<std::vector<std::string>> chains;
    } cases[] = {
        {3, {{"a.zip", "b.tar.gz"}, {"a.zip", "b.tar.gz", "c.7z"}, {"a.zip", "b.tar.gz", "c.7z", "d.txt"}}},
        {1, {{"a.zip", "b.tar.gz"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        QxTestDrive drive;
        drive.maxDepth = c.depth;
        qxtest_Drive("a.zip", zip, drive);
        std::vector<std::vector<std::string>> chains;
        for (const QxTestDriven& m : drive.members)
            chains.push_back(m.chain);
        EXPECT_EQ(chains, c.chains);
        if (c.depth == 3) {
            EXPECT_EQ(drive.members.back().bytes, "deep text\n");
        }
    }

    // 2001 members: the last one is refused.
    std::vector<QxTestMember> many;
    // One more than the driver accepts, so the limit shows both as a count of 2000 and as the
    // flag.
    for (int i = 0; i < 2001; ++i)
        many.emplace_back("m" + std::to_string(i), "x");
    const std::string big = base + "/in/many.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", big, many));
    QxTestDrive drive;
    qxtest_Drive("many.zip", big, drive);
    EXPECT_EQ(drive.members.size(), 2000u);
    EXPECT_TRUE(drive.limitReached);
}

// A reload during a decomposition: the nested wrappers of its callbacks go
// on with the engine that called them, which stays loaded until the outer
// wrapper is gone.
struct Reload {
    // The path of the library to load in place of the current one.
    std::string to;
    bool done = false;
};
// Runs before the first member of every processing call: reloads once.
void ReloadHook(void* argument)
{
    auto* reload = static_cast<Reload*>(argument);
    // The hook runs again for nested processing calls, so without the flag every one of them would
    // reload the engine.
    if (!reload->done) {
        EXPECT_TRUE(InitGlobalZqapi(reload->to.c_str()));
    }
    reload->done = true;
}

TEST_F(ZqapiWrapper, NestedWrappersStayOnTheEngineThatCalledThem)
{
    const std::string copies = qxtest_ScratchDir("zqwrap-copies");
    const std::string copy = copies + "/libzqapi64_b.so";
    // A second file is needed: opening the same one again would give the library already loaded,
    // with its state and log shared.
    fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
    const std::string zip = base + "/in/a.zip";
    const std::string innerZip = base + "/in/inner.zip";
    ASSERT_TRUE(qxtest_MakeArchive("zip", innerZip, {{"x.txt", "x"}}));
    ASSERT_TRUE(qxtest_MakeArchive("zip", zip, {{"one.zip", qxtest_ReadFile(innerZip)}, {"two.zip", qxtest_ReadFile(innerZip)}}));
    SetZqapiStatusCallback(RecordStatus);
    // Recording starts here, after the fixture's own load, so the first entries come from the
    // reload.
    g_status.clear();
    Reload reload{copy};
    hold->Function<void (*)(int, void (*)(void*), void*)>("zqstub_SetMemberHook")(0, ReloadHook, &reload);
    {
        // Lets the test read the copy's log, and ends with this block so that the copy is let go
        // before its folder is deleted.
        QxTestHold holdCopy(copy);
        {
            QxTestDrive drive;
            qxtest_Drive("a.zip", zip, drive);
            hold->Function<void (*)(int, void (*)(void*), void*)>("zqstub_SetMemberHook")(0, nullptr, nullptr);
            // Both members and their own members, all through the first copy.
            ASSERT_EQ(drive.members.size(), 4u);
            EXPECT_EQ(drive.members[1].chain, (std::vector<std::string>{"a.zip", "one.zip", "x.txt"}));
            EXPECT_EQ(drive.members[3].chain, (std::vector<std::string>{"a.zip", "two.zip", "x.txt"}));
        }
        // The copy served no handle of the decomposition.
        EXPECT_EQ(CountOf(qxtest_ZqapiLog(copy), "ZQInit("), 1u);
        EXPECT_EQ(CountOf(qxtest_ZqapiLog(copy), "ZQProcessFile("), 0u);
        // The first copy went when the outer wrapper did.
        std::vector<std::pair<int, std::string>> want = {{0, copy}, {1, copy}, {2, library}, {3, library}};
        EXPECT_EQ(g_status, want);
        ReleaseGlobalZqapi();
    }
    fs::remove_all(copies);
}

// The status callback gets the whole path of a library however long.
TEST_F(ZqapiWrapper, UnloadReportsLongPathsWhole)
{
    std::string folder = qxtest_ScratchDir("zqwrap-long");
    const std::string top = folder;
    // The length is built from folders of 60 characters because a single name that long would be
    // refused by the file system. The assertion below confirms that the path passed 600.
    while (folder.size() < 600 - 20)
        folder += "/" + std::string(60, 'd');
    fs::create_directories(folder);
    const std::string copy = folder + "/libzqapi64_long.so";
    fs::copy_file(library, copy, fs::copy_options::overwrite_existing);
    ASSERT_GT(copy.size(), 600u);
    SetZqapiStatusCallback(RecordStatus);
    g_status.clear();
    // Loaded directly instead of as the global engine. This way reports no 0 and 1, so only the
    // unload pair is expected.
    DynamicZqapi* z = DynamicZqapi_Load(copy.c_str(), nullptr);
    ASSERT_NE(z, nullptr);
    UnloadDynamicZqapi(z);
    std::vector<std::pair<int, std::string>> want = {{2, copy}, {3, copy}};
    EXPECT_EQ(g_status, want);
    // Removes from the scratch folder down, as folder now names the deepest level.
    fs::remove_all(top);
}

}  // namespace
