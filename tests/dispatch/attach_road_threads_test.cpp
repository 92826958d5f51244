// Eight threads take the demo's kinds of attachments (a zip holding a zip,
// a document, a document with an embedded zip, an enciphered zip, a body
// with a base64 part) through the attachment road at once, each message on
// its own message state over one scan option: every thread gets what one
// thread alone gets.
#include "attach_support.h"

#include <thread>

#include "engine/QxScanSection.h"

namespace {

using namespace attachtest;
using Output = std::vector<std::string>;

class AttachRoadThreads : public AttachTest {
protected:
    void SetUp() override
    {
        AttachTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The recording seams are one test's; the threads scan for real.
        SetEntityScanSeams(nullptr, nullptr);
    }

    // One message per attachment, in memory and as a file: the results and
    // the events.
    Output Messages(const CFilterDispatcher& d)
    {
        Output out;
        for (const auto& [path, isBody] : parts)
            for (bool memory : {true, false}) {
                tagQxSGlobalMsgInfo message{0, 1};
                QxScanSection* section = createScanSection(m.option->m_pQxScanOption);
                std::unique_ptr<CClassifyInfo> info(
                    new CClassifyInfo(&message, m.option->m_vecFilterOption.GetCount(), m.option, section));
                info->AssignScanSummary(*m.option);
                const std::string name = fs::path(path).filename().string();
                tagQxSStr2PairLink* headers = allocStr2PairLink();
                addStr2Pair(headers, "content-type\tapplication/octet-stream", ("name\t" + name).c_str());
                signed char flag = 0;
                const std::string bytes = qxtest_ReadFile(path);
                CMemoryMedia inMemory(bytes.data(), bytes.size());
                CFileMedia file(path.c_str());
                const int result = d.DoFiltering(info.get(), isBody ? 1 : 0, headers, memory
                                                 ? static_cast<const CMediaBase&>(inMemory) : file, flag);
                freeStr2PairLink(headers);
                out.push_back(name + " " + std::to_string(result));
                for (int32_t slot = 0; slot < info->m_iSlotCount; ++slot)
                    for (const tagQxSActionInfo& e : info->m_pSlots[slot].vecEvents)
                        out.push_back(std::string(e.m_strEventName.data) + " " + e.m_strEventText.data);
                info->m_vecMultipartResult.clear();
                clearTextExtractCacheFiles();
            }
        return out;
    }

    std::vector<std::pair<std::string, bool>> parts;
};

TEST_F(AttachRoadThreads, EachThreadGetsTheOutputOfOne)
{
    Keyword("confidential");
    Keyword("secret");
    Open();
    ASSERT_TRUE(SetOptionByName("AllowScanEmbeddedBase64Attachment", "yes"));
    const std::string inner = Make("zip", "inner.zip", {{"c.txt", "confidential figures\n"}});
    const std::string notes = Make("zip", "notes.zip", {{"n.txt", "a secret note\n"}});
    const std::string locked = Make("zip-P", "locked.zip", {{"s.txt", "hidden\n"}});
    parts = {{Make("zip", "report.zip", {{"readme.txt", "nothing\n"}, {"inner.zip", qxtest_ReadFile(inner)}}), false},
             {Docx("plan.docx", "the plan is confidential"), false},
             {Docx("deck.docx", "slides", {{"notes.zip", qxtest_ReadFile(notes)}}), false},
             {locked, false},
             {Write("body.txt", "the body is secret\n--b\nContent-Type: text/plain; name=x.txt\n"
                                "Content-Transfer-Encoding: base64\n\nY29uZmlkZW50aWFsIHBhcnQK\n--b--\n"),
              true}};
    const Output one = Messages(dispatcher);
    ASSERT_GT(one.size(), parts.size() * 2);
    const auto has = [&](const std::string& prefix) {
        for (const std::string& line : one)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    };
    EXPECT_TRUE(has("report.zip(inner.zip\\c.txt):CONTENT ")) << ::testing::PrintToString(one);
    EXPECT_TRUE(has("deck.docx(n.txt):CONTENT ")) << ::testing::PrintToString(one);
    EXPECT_TRUE(has("x.txt:CONTENT ")) << ::testing::PrintToString(one);
    EXPECT_TRUE(has("locked.zip " + std::to_string(QX_DECOMPOSE_PASSWORD)));
    constexpr int kThreads = 8;
    std::vector<Output> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Dispatchers hold no state: one each, as hosts may have.
            CFilterDispatcher own;
            for (int round = 0; round < 2; ++round)
                got[t] = Messages(own);
        });
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(got[t], one) << "thread " << t;
}

}  // namespace
