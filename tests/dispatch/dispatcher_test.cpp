/*
 * Drives the dispatcher's memory and file entries and its attachment query, and checks return
 * codes, recorded scan and evaluation calls, and events. A call reaches its message state through
 * a chain: optor points at cell, cell at record, and record holds the state pointer, so the record
 * must be refilled when the state is reopened. Plain records lead to a handle number instead,
 * which is looked up in a handle table. Tests swap in readers, allocation faults and tables
 * through process-wide hooks, and the order in which these are set and cleared decides which
 * failure a call meets.
 */
#include "dispatch/dispatcher_support.h"

#include <fstream>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "settings/qx_Str2Pair.h"
#include "settings/GlobalVar.h"
#include "state/ClassifyInfo.h"
#include "state/HandleTable.h"
#include "support/host_locks.h"

using namespace entitytest;
using evaltest::ContentFilter;

namespace {

// The initializer registers the environment before main runs; the variable exists just to make
// that call happen, and gtest owns the object.
[[maybe_unused]] ::testing::Environment* const g_hostLocks =
    ::testing::AddGlobalTestEnvironment(qxtest_HostLocksEnvironment(true));

class Dispatcher : public DispatcherTest {
protected:
    // With isBody 0 the same bytes go down the attachment road. Data and size are passed on as
    // given, even when they disagree.
    int Memory(const char* data, uint64_t size, signed char isBody = 1)
    {
        signed char flag = 0;
        return dispatcher.ScanContentFromMemory(&optor, isBody, nullptr, data, size, nullptr, nullptr, flag);
    }
    int FromFile(const char* path)
    {
        signed char flag = 0;
        return dispatcher.ScanContentFromFile(&optor, 1, nullptr, path, nullptr, flag);
    }
    // Gives the code of a thrown CQxError, or 0 when nothing is thrown. An exception of another
    // type passes through and fails the test.
    static int CodeOf(const std::function<void()>& call)
    {
        try {
            call();
        } catch (const CQxError& e) {
            return e.GetErrorCode();
        }
        return 0;
    }
};

TEST_F(Dispatcher, AMemoryBodyIsScannedAsMailBody)
{
    // A leftover name from an earlier entity must not show up in the body's event.
    m.info->m_strEntityName = "before";
    EXPECT_EQ(Memory("an offer", 8), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_bNoContent, 0);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("an offer"), Eval()}));
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT"}));
}

TEST_F(Dispatcher, ANullMemoryBodyHasNoContentAndIsOnlyEvaluated)
{
    // The size of 99 must be ignored when the pointer is null, since there is nothing to read.
    EXPECT_EQ(Memory(nullptr, 99), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_bNoContent, 1);
    EXPECT_EQ(Calls(), (std::vector<Call>{Eval()}));
}

TEST_F(Dispatcher, RecordsThatNameNoStateThrow)
{
    signed char flag = 0;
    // The codes have the top bit set, so the unsigned literals are cast to int to compare with
    // what GetErrorCode returns.
    EXPECT_EQ(CodeOf([&] { dispatcher.ScanContentFromMemory(nullptr, 1, nullptr, "x", 1, nullptr, nullptr, flag); }),
              static_cast<int>(0x81D1000Bu));
    EXPECT_EQ(CodeOf([&] { dispatcher.ScanContentFromFile(nullptr, 1, nullptr, "x", nullptr, flag); }),
              static_cast<int>(0x81D1000Bu));
    // The 0 in the second field makes this a plain record, whose cell points at a handle number;
    // the lookup fails and throws before needed is written, so it keeps its 7.
    uint32_t handle = 12345;
    void* plainCell = &handle;
    tagSaaSOptor plain{&plainCell, 0};
    uint64_t needed = 7;
    EXPECT_EQ(CodeOf([&] { dispatcher.QueryIfAttachShouldBeScanned(&plain, &needed); }),
              static_cast<int>(0x81D11306u));
    EXPECT_EQ(needed, 7u);
}

TEST_F(Dispatcher, ABodyOfALargeMessageIsNotScanned)
{
    // Such a body is skipped with a success code, without even the evaluation that a body with no
    // content gets.
    m.info->m_bLargeMessage = 1;
    EXPECT_EQ(Memory("an offer", 8), QX_ENTITY_OK);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, AMissingBodyFileIsAFileErrorNamingItsPath)
{
    const std::string path = qxtest_ScratchDir("dispatcher") + "/absent.txt";
    // Output at level 20 and the capture must both be on before the call, or the line counted
    // below would be missed.
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_FILE);
    EXPECT_EQ(Lines(20, "fail to open the content file [" + path + "]"), 1);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, AnEmptyPathScansNoContent)
{
    // An empty path means no content and succeeds, unlike a path whose file is missing.
    EXPECT_EQ(FromFile(""), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_bNoContent, 1);
    EXPECT_EQ(Calls(), (std::vector<Call>{Eval()}));
}

TEST_F(Dispatcher, ABodyMediumOfAnotherTypeIsRefused)
{
    signed char flag = 0;
    // The two scan entries take a pointer or a path, so a medium of a third type has to be handed
    // to DoFiltering directly.
    EXPECT_EQ(dispatcher.DoFiltering(m.info, 1, nullptr, OtherMedium(), flag), QX_ENTITY_MEDIA_TYPE);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, AnAttachmentTakesItsRoad)
{
    // Without a virus-scan engine the attachment is of no known type: its
    // header fields alone are scanned.
    EXPECT_EQ(Memory("an offer", 8, 0), QX_ENTITY_OK);
    for (const Call& c : Calls())
        EXPECT_NE(c.text, "an offer");
    // The first call's records are dropped so that the empty check at the end speaks for the
    // second call alone.
    Calls().clear();
    SetAttachmentRoad([](const CFilterDispatcher&, CClassifyInfo*, const QxMimeItemMap&, const QxHeaderList&,
                         const cString&, const CMediaBase& media, signed char&) {
        // Returning the medium's size shows two things at once: the road got all 8 bytes, and its
        // result is passed back unchanged.
        return static_cast<int>(media.GetSize());
    });
    EXPECT_EQ(Memory("an offer", 8, 0), 8);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, TheBodyIsNamedMailBodyAgainAfterTheEmbeddedPass)
{
    ASSERT_TRUE(SetOptionByName("AllowScanEmbeddedBase64Attachment", "yes"));
    SetEmbeddedPass([](const CFilterDispatcher&, CClassifyInfo* info, const QxHeaderList&, const CMediaBase&,
                       const char*, uint64_t, const cString&) {
        info->m_strEntityName = "inner.txt";
        info->m_strFileName = "inner.txt";
        info->SetEntitySize(99);
        return 0;
    });
    m.info->m_strFileName = "outer";
    EXPECT_EQ(Memory("an offer", 8), QX_ENTITY_OK);
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    EXPECT_EQ(std::string(m.info->m_strFileName.data), "outer");
    EXPECT_EQ(m.info->m_uiEntitySize, 0u);
}

class ShortReader : public CFileReadBuffer {
public:
    using CFileReadBuffer::CFileReadBuffer;
    // Asks for two bytes fewer than wanted, so an 8-byte read brings 6. Counts of 2 or less become
    // 0, because the unsigned subtraction would otherwise wrap.
    uint32_t Read(cString& out, uint32_t count) override
    {
        return CFileReadBuffer::Read(out, count > 2 ? count - 2 : 0);
    }
};

TEST_F(Dispatcher, AShortBodyReadOrNoMemoryScansNothing)
{
    const std::string path = qxtest_ScratchDir("dispatcher") + "/body.txt";
    std::ofstream(path, std::ios::binary) << "an offer";
    SetFileReaderFactoryForTest([](const char* p) -> std::unique_ptr<CFileReadBuffer> {
        return std::make_unique<ShortReader>(p);
    });
    EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_FILE);
    // The normal reader is back before the allocation fault is set, so the next failure can come
    // from memory alone.
    SetFileReaderFactoryForTest(nullptr);
    DispatchAllocSeam().SetFault([](size_t) { return true; });
    EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_NO_MEMORY);
    DispatchAllocSeam().SetFault(nullptr);
    EXPECT_TRUE(Calls().empty());
    // With both faults lifted the same file scans normally, which ties the two failures above to
    // the faults.
    EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_OK);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("an offer"), Eval()}));
}

// A body longer than one window, from memory and from a file read window by
// window, gives the events of one pass whatever the window, with keywords
// across every window edge.
class DispatcherWindows : public Dispatcher {
protected:
    void SetUp() override
    {
        // Skips the set-up of the classes between, which would add their own "offer" filter and
        // open the message; the record chain is therefore wired here again.
        EntityTest::SetUp();
        m.Add(ContentFilter({{"offer"}, {"gift"}}));
        m.Add(ContentFilter({{"ab"}, {"Free", true}}));
        Open();
        Reopen();
        cell = &record;
        optor = {&cell, 1};
    }
    // The record holds a copy of the state pointer, so it is refilled after each OpenAgain. cell
    // and optor point at the record and stay valid.
    void Reopen()
    {
        m.OpenAgain();
        record = {4, m.info};
    }
    std::vector<std::vector<evaltest::Ev>> Events()
    {
        return {evaltest::EventsOf(m.info, 0), evaltest::EventsOf(m.info, 1)};
    }
};

class CountingReader : public CFileReadBuffer {
public:
    using CFileReadBuffer::CFileReadBuffer;
    uint32_t Read(cString& out, uint32_t count) override
    {
        // Notes the count asked for, not the count delivered; the list outlives a test and has to
        // be cleared before each measured scan.
        reads().push_back(count);
        return CFileReadBuffer::Read(out, count);
    }
    static std::vector<uint32_t>& reads()
    {
        static std::vector<uint32_t> counts;
        return counts;
    }
};

TEST_F(DispatcherWindows, ABodyPastOneWindowGivesTheEventsOfOnePass)
{
    const std::string body = "free ab Free, a gift offer;giftab free Free offer ab";
    const std::string path = qxtest_ScratchDir("dispatcher") + "/windows.txt";
    std::ofstream(path, std::ios::binary) << body;
    ASSERT_EQ(Memory(body.data(), body.size()), QX_ENTITY_OK);
    // The reference events are taken before any window is set; the two asserts below keep the loop
    // from comparing empty lists.
    const auto whole = Events();
    ASSERT_EQ(whole[0].size(), 2u);
    ASSERT_EQ(whole[1].size(), 2u);
    SetFileReaderFactoryForTest([](const char* p) -> std::unique_ptr<CFileReadBuffer> {
        return std::make_unique<CountingReader>(p);
    });
    // The windows run from just above the longest match to the whole body, so the edges fall at
    // many places in the keywords.
    const uint32_t smallest = m.info->pScanSection->pScanOption->uiLongestMatch + 2;
    for (uint32_t window = smallest; window <= body.size(); ++window) {
        qx_core_ScanSection_setWindowForTest(window);
        Reopen();
        EXPECT_EQ(Memory(body.data(), body.size()), QX_ENTITY_OK);
        EXPECT_EQ(Events(), whole) << "memory, window " << window;
        Reopen();
        CountingReader::reads().clear();
        EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_OK);
        EXPECT_EQ(Events(), whole) << "file, window " << window;
        // Reads of one window each, the last one the rest.
        const std::vector<uint32_t>& reads = CountingReader::reads();
        ASSERT_FALSE(reads.empty());
        uint64_t total = 0;
        for (size_t i = 0; i < reads.size(); ++i) {
            // total is the sum of the earlier reads. The body has 52 bytes, so a window of 20 must
            // give reads of 20, 20 and 12.
            EXPECT_EQ(reads[i], i + 1 < reads.size() ? window : body.size() - total) << window;
            total += reads[i];
        }
        EXPECT_EQ(total, body.size());
    }
}

// The host lock calls made before the first keyword scan of a call.
std::vector<HostLockCall>& LocksBeforeTheFirstScan()
{
    static std::vector<HostLockCall> locks;
    return locks;
}

// Calls() is empty until RecordScan has noted the first scan, so the locks are collected once, and
// the test must come before the recording.
int32_t NoteLocksAndScan(QxScanSection* section, const char* buffer, uint32_t length, signed char singleByte,
                         uint32_t separator, signed char headerField, int headerIndex, bool notSupported)
{
    if (Calls().empty())
        LocksBeforeTheFirstScan() = qxtest_TakeHostLockCalls();
    return RecordScan(section, buffer, length, singleByte, separator, headerField, headerIndex, notSupported);
}

struct VariantRow {
    const char* name;
    bool saas;
    std::vector<HostLockCall> locks;
};

void PrintTo(const VariantRow& r, std::ostream* os)
{
    *os << r.name;
}

// The plain variant finds the state in the handle table under the host's
// shared lock 0 of group 1 and lets it go before scanning; a SaaS record
// names its state itself and takes no lock.
class DispatcherVariants : public Dispatcher, public testing::WithParamInterface<VariantRow> {
protected:
    void SetUp() override
    {
        Dispatcher::SetUp();
        // The fixture's own table takes the place of the current one, so that plain records are
        // looked up in it; Open then fills in the handle they use.
        previous = ExchangeHandleTable(&table);
        tagQxSGlobalMsgInfo message{0, 0};
        QxScanSection* section = createScanSection(m.option->m_pQxScanOption);
        ASSERT_NE(section, nullptr);
        ASSERT_TRUE(table.Open(handle, &message, m.option->m_vecFilterOption.GetCount(), m.option, section));
        handleCell = &handle;
        plain = {&handleCell, 0};
        // Set after the base set-up, so that the lock-noting scan is the one in force.
        SetEntityScanSeams(NoteLocksAndScan, RecordEval);
    }
    void TearDown() override
    {
        // The table is a member and dies with the fixture, so the previous one goes back first.
        ExchangeHandleTable(previous);
        Dispatcher::TearDown();
    }

    HandleTable table;
    HandleTable* previous = nullptr;
    uint32_t handle = 0;
    void* handleCell = nullptr;
    tagSaaSOptor plain{};
};

TEST_P(DispatcherVariants, TheStateIsFoundBeforeTheFirstScan)
{
    const VariantRow& row = GetParam();
    CClassifyInfo* state = row.saas ? m.info : table.Find(handle);
    ASSERT_NE(state, nullptr);
    LocksBeforeTheFirstScan().clear();
    // Drops lock calls made during set-up and the lookup above, leaving those of the scan itself.
    qxtest_TakeHostLockCalls();
    signed char flag = 0;
    EXPECT_EQ(dispatcher.ScanContentFromMemory(row.saas ? &optor : &plain, 1, nullptr, "an offer", 8, nullptr,
                                               nullptr, flag),
              QX_ENTITY_OK);
    EXPECT_EQ(LocksBeforeTheFirstScan(), row.locks);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("an offer"), Eval()}));
    // The event is read from the state the row names, so a scan of the wrong state would fail
    // here.
    EXPECT_EQ(evaltest::EventsOf(state, 0).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, DispatcherVariants,
                         testing::Values(VariantRow{"Plain", false, {{1, 0, 2}, {1, 0, 3}}},
                                         VariantRow{"SaaS", true, {}}),
                         [](const testing::TestParamInfo<VariantRow>& info) { return info.param.name; });

TEST_F(DispatcherVariants, TheAttachmentQueryOnAHandleTheTableLacksThrows4870)
{
    // The fixture opened a single handle, so this number is not in the table. The 4870 in the
    // test's name is 0x1306, the low 16 bits of the code.
    uint32_t unknown = handle + 1000;
    void* unknownCell = &unknown;
    tagSaaSOptor stranger{&unknownCell, 0};
    EXPECT_EQ(CodeOf([&] { dispatcher.QueryIfAttachShouldBeScanned(&stranger, nullptr); }),
              static_cast<int>(0x81D11306u));
    EXPECT_EQ(CodeOf([&] { dispatcher.QueryIfAttachShouldBeScanned(&plain, nullptr); }), 0);
}

TEST_F(Dispatcher, TheAttachmentQueryAnswersForWholeContentOrDlp)
{
    uint64_t needed = 0;
    m.info->m_ullNeededSize = 4096;
    m.info->m_bNeedWholeContent = 0;
    // The needed size is written even when the answer is 0, and a null pointer for it is accepted,
    // as the later call shows.
    EXPECT_EQ(dispatcher.QueryIfAttachShouldBeScanned(&optor, &needed), 0);
    EXPECT_EQ(needed, 4096u);
    m.info->m_bNeedWholeContent = 1;
    EXPECT_EQ(dispatcher.QueryIfAttachShouldBeScanned(&optor, nullptr), 1);
    EXPECT_FALSE(IsAttachmentWantedByDlp(nullptr));
}

}  // namespace
