// Attachment processing over the real stand-ins: the entity key, the type
// checks and the three roads, the decompose depth, the marks of the whole
// walk, the keep rules, the extractor's failures, attachments without any
// filter that wants them, and the saturated sizes.
#include "attach_support.h"
#include "dispatcher_support.h"

#include <cstdio>

#include "dispatch/AttachmentProcess.h"
#include "dispatch/DecomposeCallbacks.h"
#include "int_common/src/EntityKey.h"
#include "platform/qxdebug/qxDebug.h"
#include "settings/GlobalVar.h"

namespace {

using namespace attachtest;

// The keys, names and charsets the extractor was handed, before it runs.
struct SeenExtraction {
    std::string key, name;
};
std::vector<SeenExtraction>& Extractions()
{
    static std::vector<SeenExtraction> seen;
    return seen;
}
int RecordingExtractor(const CMediaBase& source, const char* charset, CMediaBase*& result, cString& outputCharset,
                       const SFileTypeInfo* row, CClassifyInfo* info, const char* cacheKey, const char* name)
{
    Extractions().push_back({cacheKey ? cacheKey : "(null)", name ? name : "(null)"});
    return extractText(source, charset, result, outputCharset, row, info, cacheKey, name);
}

class AttachProcess : public AttachTest {
protected:
    void SetUp() override
    {
        AttachTest::SetUp();
        Extractions().clear();
    }
    void SetDepth(const char* depth)
    {
        ASSERT_TRUE(SetSectionValue(nullptr, "MaxDeComposeDepth", depth, m.option->m_pQxScanOption));
    }
    std::string Nested()
    {
        const std::string inner = Make("zip", "inner.zip", {{"c.txt", "a needle in c\n"}});
        return Make("zip", "nested.zip", {{"a.txt", "nothing\n"}, {"inner.zip", qxtest_ReadFile(inner)}});
    }
    std::string Entity() const { return m.info->m_strEntityName.data; }
};

TEST_F(AttachProcess, AMemoryKeyIsTheAddressAndAFileKeyThePathWithTheSize)
{
    Keyword("words");
    Open();
    SetTextExtractor(RecordingExtractor);
    const std::string doc = Docx("doc.docx", "document words");
    const std::string bytes = qxtest_ReadFile(doc);
    CMemoryMedia memory(bytes.data(), bytes.size());
    EXPECT_EQ(Process(memory, "doc.docx"), QX_ENTITY_OK);
    EXPECT_EQ(EventEntities(), Strings{"doc.docx:CONTENT"});
    Reopen();
    CFileMedia file(doc.c_str());
    EXPECT_EQ(Process(file, "doc.docx"), QX_ENTITY_OK);
    EXPECT_EQ(EventEntities(), Strings{"doc.docx:CONTENT"});
    char address[64];
    std::snprintf(address, sizeof address, "%p_%zu", static_cast<const void*>(bytes.data()), bytes.size());
    ASSERT_EQ(Extractions().size(), 2u);
    EXPECT_EQ(Extractions()[0].key, address);
    EXPECT_EQ(Extractions()[1].key, doc + "_" + std::to_string(bytes.size()));
    EXPECT_EQ(Extractions()[1].name, "doc.docx");

    entitytest::Calls().clear();
    EXPECT_EQ(Process(entitytest::OtherMedium(), "x.txt"), QX_ENTITY_MEDIA_TYPE);
    EXPECT_TRUE(entitytest::Calls().empty());
    EXPECT_EQ(Extractions().size(), 2u);
}

// The time spent typing and extracting is counted whether or not its log
// line is written.
TEST_F(AttachProcess, ExtractionTimeIsCountedWithLoggingOff)
{
    qxDebugSet(false, 0);
    Keyword("words");
    Open();
    const std::string doc = Docx("doc.docx", "document words");
    CFileMedia file(doc.c_str());
    EXPECT_EQ(Process(file, "doc.docx"), QX_ENTITY_OK);
    EXPECT_EQ(EventEntities(), Strings{"doc.docx:CONTENT"});
    EXPECT_GT(m.info->pScanSection->dPerformance[1], 0.0);
}

TEST_F(AttachProcess, AContainerAtTheDepthFailsUnlessTheErrorIsIgnored)
{
    Keyword("needle");
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    const std::string nested = Nested();
    SetDepth("0");
    Capture(80);
    CFileMedia medium(nested.c_str());
    EXPECT_EQ(Process(medium, "nested.zip"), QX_DECOMPOSE_LIMIT);
    const std::string log = Log();
    EXPECT_NE(log.find("[nested.zip] reaches MaxDepthOfDecomp 0"), std::string::npos) << log;
    EXPECT_NE(log.find("IgnoreDecompressDepthError set to no, return the error"), std::string::npos) << log;
    // The header fields were scanned (an evaluation), no member, no FA scan.
    EXPECT_FALSE(entitytest::Calls().empty());
    EXPECT_TRUE(ScannedTexts().empty() || ScannedTexts() == Strings{"nested.zip"}) << ::testing::PrintToString(ScannedTexts());
    EXPECT_TRUE(FaJournal().empty());

    ASSERT_TRUE(SetOptionByName("IgnoreDecompressDepthError", "yes"));
    Reopen();
    EXPECT_EQ(Process(medium, "nested.zip"), QX_ENTITY_OK);
    EXPECT_EQ(FaNames(), Strings{"nested.zip"});
    EXPECT_TRUE(KeywordEntities().empty()) << ::testing::PrintToString(Events());
}

TEST_F(AttachProcess, DepthOverridesAboveFiftyFallBackAndFiftyIsKept)
{
    Keyword("needle");
    Open();
    const std::string nested = Nested();
    CFileMedia medium(nested.c_str());
    // The settings copy's depth is 5; at 1 inner.zip is past it.
    for (const char* depth : {"51", "-1", "50"}) {
        SetDepth(depth);
        Reopen();
        EXPECT_EQ(Process(medium, "nested.zip"), QX_ENTITY_OK) << depth;
        EXPECT_EQ(EventEntities(), Strings{"nested.zip(inner.zip\\c.txt):CONTENT"}) << depth;
        EXPECT_EQ(Entity(), "nested.zip");
    }
    SetDepth("1");
    Reopen();
    EXPECT_EQ(Process(medium, "nested.zip"), QX_DECOMPOSE_LIMIT);
    EXPECT_TRUE(EventEntities().empty());
}

// Fault: only the marks of the top-level call were judged, so a password
// two archives down went unreported.
TEST_F(AttachProcess, APasswordAtAnyDepthMarksTheAttachmentAndItsFileClass)
{
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    const std::string enc = Make("zip-P", "enc.zip", {{"secret.txt", "hidden\n"}});
    const std::string b = Make("zip", "b.zip", {{"enc.zip", qxtest_ReadFile(enc)}});
    const std::string a = Make("zip", "a.zip", {{"open.txt", "words\n"}, {"b.zip", qxtest_ReadFile(b)}});
    for (bool memory : {false, true}) {
        Reopen();
        PravixKnob("pravixstub_ClearFAJournal");
        const std::string bytes = qxtest_ReadFile(a);
        CMemoryMedia inMemory(bytes.data(), bytes.size());
        CFileMedia file(a.c_str());
        EXPECT_EQ(Process(memory ? static_cast<const CMediaBase&>(inMemory) : file, "a.zip"), QX_DECOMPOSE_PASSWORD)
            << memory;
        const Strings scans = FaScans();
        ASSERT_FALSE(scans.empty());
        EXPECT_EQ(scans.back().substr(0, scans.back().rfind('|', scans.back().rfind('|') - 1)), "a.zip|4")
            << ::testing::PrintToString(scans);
    }
}

TEST_F(AttachProcess, StatusMinus82AtAnyDepthGivesTheExtractError)
{
    Keyword("needle");
    Open();
    const std::string inner = Make("zip", "inner.zip", {{"c.txt", "a needle in c\n"}});
    const std::string outer = Make("zip", "outer.zip", {{"inner.zip", qxtest_ReadFile(inner)}});
    // Every archive opened reports -82; the walk goes on.
    zqapi->Function<void (*)(int)>("zqstub_InjectStatus")(ZQ_DAMAGED_ARCHIVE);
    const std::string bytes = qxtest_ReadFile(outer);
    CMemoryMedia medium(bytes.data(), bytes.size());
    EXPECT_EQ(Process(medium, "outer.zip"), QX_DECOMPOSE_EXTRACT_ERROR);
    EXPECT_EQ(KeywordEntities(), Strings{"outer.zip(inner.zip\\c.txt):CONTENT"});
}

// Fault: a member whose entity scan failed was reported as success.
TEST_F(AttachProcess, AMemberScanFailureIsTheAttachmentsResult)
{
    Keyword("needle");
    Open();
    const std::string a = Make("zip", "a.zip", {{"first.txt", "too many\n"}, {"second.txt", "a needle\n"}});
    // The first member's scan fails.
    entitytest::ForcedStatus() = {QX_SCAN_STEP_LIMIT};
    CFileMedia medium(a.c_str());
    EXPECT_EQ(Process(medium, "a.zip"), QX_ENTITY_MATCH_LIMIT) << ::testing::PrintToString(entitytest::Calls());
    EXPECT_EQ(EventEntities(), Strings{"a.zip(second.txt):CONTENT"}) << ::testing::PrintToString(entitytest::Calls());
}

TEST_F(AttachProcess, KeptOleCodesLeaveTheTextUnscannedAndOnlyTheFileAttributes)
{
    Keyword("words");
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    StartTextEngine();
    ASSERT_TRUE(SetOptionByName("KeepOleExtractErrorCode", "yes"));
    const std::string enc = Make("zip-P", "enc.zip", {{"secret.txt", "hidden\n"}});
    const std::string doc = Docx("doc.docx", "document words", {{"enc.zip", qxtest_ReadFile(enc)}});
    CFileMedia medium(doc.c_str());
    Capture(80);
    EXPECT_EQ(Process(medium, "doc.docx"), QX_DECOMPOSE_PASSWORD);
    const std::string log = Log();
    EXPECT_NE(log.find("Keep Error Code from OLE Extraction"), std::string::npos);
    EXPECT_EQ(TextJobs(), 1) << TextLog();  // extracted
    for (const std::string& text : ScannedTexts())
        EXPECT_EQ(text.find("document words"), std::string::npos) << text;  // not scanned
    EXPECT_TRUE(KeywordEntities().empty()) << ::testing::PrintToString(Events());
    ASSERT_FALSE(FaNames().empty());
    EXPECT_EQ(FaNames().back(), "doc.docx");
    // Released: the temporary folder is checked empty at the tear-down.
}

TEST_F(AttachProcess, AFailedExtractionStillScansTheHeaderFieldsAndKeepsItsCode)
{
    Keyword("words");
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    // Its type is told, its text cannot be had: the XML is cut.
    const std::string doc = Docx("doc.docx", "document words <w:t");
    CFileMedia medium(doc.c_str());
    EXPECT_EQ(Process(medium, "doc.docx"), QX_DECOMPOSE_TEXT_FAILED);
    // An evaluation of the header fields ran, no content scan.
    bool evaluated = false;
    for (const entitytest::Call& c : entitytest::Calls())
        evaluated |= c.kind == 'e';
    EXPECT_TRUE(evaluated);
    for (const std::string& text : ScannedTexts())
        EXPECT_EQ(text.find("document words"), std::string::npos);
    EXPECT_EQ(FaNames(), Strings{"doc.docx"});
}

TEST_F(AttachProcess, WithoutAnyFilterOnAttachmentsOnlyTheHeaderFieldsAreScanned)
{
    Keyword("words");
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    StartTextEngine();
    m.info->m_bSkipAttachmentContent = 1;
    m.info->m_bDlpScansAttachment = 0;
    const std::string doc = Docx("doc.docx", "document words");
    const std::string txt = Write("plain.txt", "plain words\n");
    for (const std::string& path : {doc, txt}) {
        CFileMedia medium(path.c_str());
        EXPECT_EQ(Process(medium, fs::path(path).filename().string()), QX_ENTITY_OK) << path;
    }
    EXPECT_EQ(TextJobs(), 0);
    EXPECT_TRUE(FaJournal().empty());
    EXPECT_TRUE(EventEntities().empty());
    for (const std::string& text : ScannedTexts())
        EXPECT_EQ(text.find("words"), std::string::npos) << text;
}

// Fault: with the cache on, a reused buffer (one address, one size) or a
// file rewritten in place met the text cached for the earlier content.
TEST_F(AttachProcess, CachedTextNeverServesOtherContent)
{
    Keyword("alpha");
    Keyword("omega");
    Open();
    StartTextEngine();
    ASSERT_TRUE(SetOptionByName("EnableTextExtractCache", "yes"));
    ASSERT_TRUE(SetOptionByName("EnableTextExtractRamOutput", "no"));
    const std::string first = qxtest_ReadFile(Docx("first.docx", "alpha text"));
    const std::string second = qxtest_ReadFile(Docx("second.docx", "omega text"));
    ASSERT_EQ(first.size(), second.size());
    // The rule that fired for each attachment, each in a message of its own.
    Strings rules;
    auto scan = [&](const CMediaBase& medium, const char* name) {
        Reopen();
        EXPECT_EQ(Process(medium, name), QX_ENTITY_OK);
        const auto events = Events();
        rules.push_back(events.size() == 1 ? events[0].second : "?" + std::to_string(events.size()));
    };
    std::string buffer = first;
    scan(CMemoryMedia(buffer.data(), buffer.size()), "a.docx");
    buffer.replace(0, buffer.size(), second);
    scan(CMemoryMedia(buffer.data(), buffer.size()), "a.docx");
    EXPECT_EQ(TextJobs(), 2);

    // A file rewritten in place, its time moved on.
    const std::string path = Write("same.docx", first);
    scan(CFileMedia(path.c_str()), "same.docx");
    qxtest_WriteFile(path, second);
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(2));
    scan(CFileMedia(path.c_str()), "same.docx");
    EXPECT_EQ(TextJobs(), 4);
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].find("omega"), std::string::npos) << rules[0];
    EXPECT_NE(rules[0], rules[1]);
    EXPECT_EQ(rules[0], rules[2]);
    EXPECT_EQ(rules[1], rules[3]);
}

}  // namespace
