// Eight threads decompose one archive at once through the library's
// callbacks, each with its own message state over one scan option: every
// thread gets the events one thread alone gets.
#include "decompose_support.h"

#include <thread>

namespace {

using namespace decomposetest;
using EventList = std::vector<std::pair<std::string, std::string>>;

class DecomposeThreads : public DecomposeTest {
protected:
    void SetUp() override
    {
        // A skip or fatal failure in the base set-up returns from that function alone, so it is
        // tested for here before the seams are touched.
        DecomposeTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The recording seams are one test's; the threads scan for real.
        SetEntityScanSeams(nullptr, nullptr);
    }

    // One message over the shared scan option: its events.
    EventList OneMessage(const std::string& path)
    {
        // Message, section and info are made anew in each call; what the threads share is m.option
        // and the scan option it holds.
        tagQxSGlobalMsgInfo message{0, 1};
        QxScanSection* section = createScanSection(m.option->m_pQxScanOption);
        std::unique_ptr<CClassifyInfo> info(
            new CClassifyInfo(&message, m.option->m_vecFilterOption.GetCount(), m.option, section));
        info->AssignScanSummary(*m.option);
        // The cast comes before the shift because 1 << 40 does not fit a 32-bit int.
        info->m_llFaSizeLimit = int64_t(1) << 40;
        QxTestDecompose d;
        const int result = qxtest_DecomposeAttachment(info.get(), "all.zip", path, d);
        EventList out;
        // The result goes in first and the entity name last, so the comparison covers them along
        // with the events of every slot.
        out.emplace_back("result", std::to_string(result));
        for (int32_t slot = 0; slot < info->m_iSlotCount; ++slot)
            for (const tagQxSActionInfo& e : info->m_pSlots[slot].vecEvents)
                out.emplace_back(e.m_strEventName.data, e.m_strEventText.data);
        out.emplace_back("entity", info->m_strEntityName.data);
        info->m_vecMultipartResult.clear();
        return out;
    }
};

TEST_F(DecomposeThreads, EachThreadGetsTheEventsOfOne)
{
    Keyword("needle");
    Keyword("haystack");
    Keyword("document");
    Policy(FaPolicy("<FileAttribute id=\"1\" extension=\"csv\"/>"));
    Open();
    const std::string inner = Make("zip", "inner.zip", {{"c.txt", "a needle in c\n"}});
    const std::string enc = Make("zip-P", "enc.zip", {{"secret.txt", "hidden\n"}});
    const std::string doc = Make("zip", "doc.docx",
                                 {{"[Content_Types].xml", "<Types/>"},
                                  {"word/document.xml",
                                   "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/"
                                   "main\"><w:body><w:p><w:r><w:t>document words</w:t></w:r></w:p></w:body>"
                                   "</w:document>"},
                                  {"word/embeddings/inner.zip", qxtest_ReadFile(inner)}});
    // inner.zip lies in the archive twice, once directly and once inside doc.docx, so its text
    // sits at two depths.
    const std::string all =
        Make("zip", "all.zip",
             {{"inner.zip", qxtest_ReadFile(inner)}, {"enc.zip", qxtest_ReadFile(enc)},
              {"doc.docx", qxtest_ReadFile(doc)}, {"list.csv", "a,haystack,row\n"}, {"plain.txt", "nothing\n"}});
    const EventList one = OneMessage(all);
    // The result and the entity name are listed even without events, so a size above 3 means at
    // least two events and the threads are not compared with an empty run.
    ASSERT_GT(one.size(), 3u);
    constexpr int kThreads = 8;
    // Sized before the threads start: each thread assigns to its own element and the vector does
    // not grow, so no lock is needed.
    std::vector<EventList> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round)
                got[t] = OneMessage(all);
        });
    // The joins order the threads' writes before the reads below; got must not be read earlier.
    for (std::thread& t : threads)
        t.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(got[t], one) << "thread " << t;
}

}  // namespace
