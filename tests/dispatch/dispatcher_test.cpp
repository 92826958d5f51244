#include "dispatch/dispatcher_support.h"

#include <fstream>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "settings/qx_Str2Pair.h"
#include "state/ClassifyInfo.h"

using namespace entitytest;
using evaltest::ContentFilter;

namespace {

class Dispatcher : public DispatcherTest {
protected:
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
    m.info->m_strEntityName = "before";
    EXPECT_EQ(Memory("an offer", 8), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_bNoContent, 0);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("an offer"), Eval()}));
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT"}));
}

TEST_F(Dispatcher, ANullMemoryBodyHasNoContentAndIsOnlyEvaluated)
{
    EXPECT_EQ(Memory(nullptr, 99), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_bNoContent, 1);
    EXPECT_EQ(Calls(), (std::vector<Call>{Eval()}));
}

TEST_F(Dispatcher, RecordsThatNameNoStateThrow)
{
    signed char flag = 0;
    EXPECT_EQ(CodeOf([&] { dispatcher.ScanContentFromMemory(nullptr, 1, nullptr, "x", 1, nullptr, nullptr, flag); }),
              static_cast<int>(0x81D1000Bu));
    EXPECT_EQ(CodeOf([&] { dispatcher.ScanContentFromFile(nullptr, 1, nullptr, "x", nullptr, flag); }),
              static_cast<int>(0x81D1000Bu));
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
    m.info->m_bLargeMessage = 1;
    EXPECT_EQ(Memory("an offer", 8), QX_ENTITY_OK);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, AMissingBodyFileIsAFileErrorNamingItsPath)
{
    const std::string path = qxtest_ScratchDir("dispatcher") + "/absent.txt";
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_FILE);
    EXPECT_EQ(Lines(20, "fail to open the content file [" + path + "]"), 1);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, AnEmptyPathScansNoContent)
{
    EXPECT_EQ(FromFile(""), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_bNoContent, 1);
    EXPECT_EQ(Calls(), (std::vector<Call>{Eval()}));
}

TEST_F(Dispatcher, ABodyMediumOfAnotherTypeIsRefused)
{
    signed char flag = 0;
    EXPECT_EQ(dispatcher.DoFiltering(m.info, 1, nullptr, OtherMedium(), flag), QX_ENTITY_MEDIA_TYPE);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(Dispatcher, AnAttachmentTakesItsRoadWhichIsNotThereYet)
{
    EXPECT_EQ(Memory("an offer", 8, 0), QX_ENTITY_NOT_AVAILABLE);
    EXPECT_TRUE(Calls().empty());
    SetAttachmentRoad([](const CFilterDispatcher&, CClassifyInfo*, const QxMimeItemMap&, const QxHeaderList&,
                         const cString&, const CMediaBase& media, signed char&) {
        return static_cast<int>(media.GetSize());
    });
    EXPECT_EQ(Memory("an offer", 8, 0), 8);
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
    SetFileReaderFactoryForTest(nullptr);
    DispatchAllocSeam().SetFault([](size_t) { return true; });
    EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_NO_MEMORY);
    DispatchAllocSeam().SetFault(nullptr);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(FromFile(path.c_str()), QX_ENTITY_OK);
    EXPECT_EQ(Calls(), (std::vector<Call>{Scan("an offer"), Eval()}));
}

TEST_F(Dispatcher, TheAttachmentQueryAnswersForWholeContentOrDlp)
{
    uint64_t needed = 0;
    m.info->m_ullNeededSize = 4096;
    m.info->m_bNeedWholeContent = 0;
    EXPECT_EQ(dispatcher.QueryIfAttachShouldBeScanned(&optor, &needed), 0);
    EXPECT_EQ(needed, 4096u);
    m.info->m_bNeedWholeContent = 1;
    EXPECT_EQ(dispatcher.QueryIfAttachShouldBeScanned(&optor, nullptr), 1);
    EXPECT_FALSE(IsAttachmentWantedByDlp(nullptr));
}

}  // namespace
