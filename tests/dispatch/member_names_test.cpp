// Members judged by their names on real fixtures through the
// virus-scan stand-in: the members of password-protected archives and the
// objects embedded in documents, scanned as the field
// "content-disposition/filename" and handed to the file-attribute scan;
// archives inside embedded objects unpacked through the callbacks.
#include "decompose_support.h"

#include "dispatch/MemberNames.h"
#include "engine/QxScanSection.h"
#include "platform/qxdebug/qxDebug.h"

namespace {

using namespace decomposetest;
using Strings = std::vector<std::string>;

constexpr uint32_t kOtherPart = 0x80000000u;  // scan flag: the fields of otherPart

std::string Document(const std::string& text)
{
    return "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body><w:p>"
           "<w:r><w:t>" +
           text + "</w:t></w:r></w:p></w:body></w:document>";
}

class MemberNames : public DecomposeTest {
protected:
    // A keyword filter on the member-name field of attachments (attachment
    // part 2, their header information).
    void NameKeyword(const std::string& word)
    {
        m.Add(evaltest::ContentFilter({{word}}, kOtherPart, 1, 5, 1, kQxMemberNameField, 2));
    }
    std::string Docx(const std::string& name, const std::vector<QxTestMember>& embeddings,
                     const std::string& text = "document words")
    {
        std::vector<QxTestMember> members = {{"[Content_Types].xml", "<Types/>"},
                                             {"word/document.xml", Document(text)}};
        for (const QxTestMember& e : embeddings)
            members.push_back({"word/embeddings/" + e.first, e.second});
        return Make("zip", name, members);
    }
    std::vector<entitytest::Call> NameCalls() const
    {
        std::vector<entitytest::Call> out;
        for (const entitytest::Call& c : entitytest::Calls())
            if (c.kind == 'e' || c.header == 1)
                out.push_back(c);
        return out;
    }
    int Field() const { return m.option->FindExportedFieldIndex(kQxMemberNameField); }
    // The password-protected a.zip of secret.doc.
    std::string PasswordZip(const std::string& name, const std::string& member = "secret.doc")
    {
        return Make("zip-P", name, {{member, "hidden\n"}});
    }
};

TEST_F(MemberNames, APasswordMembersNameIsScannedAsTheFilenameField)
{
    NameKeyword("secret");
    Open();
    ASSERT_GE(Field(), 0);
    ASSERT_TRUE(SetOptionByName("ScanFileNameInPasswordCompress", "yes"));
    const std::string a = PasswordZip("a.zip");
    QxTestDecompose d;
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_PASSWORD);
    EXPECT_EQ(d.encrypted, Strings{"secret.doc"});
    // Once per separator set: the short name as the field, then the
    // evaluation of a nested entity.
    const uint32_t passes = uint32_t(m.option->m_iSortedSeparatorCount);
    std::vector<entitytest::Call> want = {entitytest::Eval(0, 0)};  // the attachment's own header scan
    for (uint32_t s = 0; s < passes; ++s) {
        want.push_back(entitytest::Scan("secret.doc", s, 1, Field()));
        want.push_back(entitytest::Eval(s, 4));
    }
    EXPECT_EQ(NameCalls(), want);
    ASSERT_EQ(EventEntities().size(), 1u);
    EXPECT_EQ(EventEntities()[0].rfind("a.zip(secret.doc)", 0), 0u) << EventEntities()[0];
    EXPECT_EQ(std::string(m.info->m_strEntityName.data), "a.zip");
    // Off, nothing of the name is scanned.
    ASSERT_TRUE(SetOptionByName("ScanFileNameInPasswordCompress", "no"));
    Reopen();
    entitytest::Calls().clear();
    QxTestDecompose off;
    Walk(a, off);
    EXPECT_EQ(NameCalls(), std::vector<entitytest::Call>{entitytest::Eval(0, 0)});
}

TEST_F(MemberNames, TheFileAttributeScanGetsTheWholeNameAndNoAttributes)
{
    Policy(FaPolicy("<FileAttribute id=\"1\" glob=\"*secret*\"/>"));
    Open();
    ASSERT_TRUE(SetOptionByName("ScanFileNameInPasswordCompress", "yes"));
    // Through the stand-in (whose zip reader turns "\\" into "/"): only a "\\"
    // ends the folders of a name.
    QxTestDecompose d;
    Walk(PasswordZip("a.zip", "dir/secret.doc"), d);
    EXPECT_EQ(FaJournal(), (Strings{"dir/secret.doc|1|0|0|a.zip(dir/secret.doc)||2", "a.zip|4|37|" +
                                        std::to_string(qxtest_ReadFile(in + "/a.zip").size()) + "|a.zip||2"}));
    // A name as the engine may give it: the scan gets it whole, the entity
    // and the name field get the short name.
    PravixKnob("pravixstub_ClearFAJournal");
    entitytest::Calls().clear();
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    e.m_pClassifyInfo = m.info;
    m.Entity("b.zip");
    ScanFileNameInCompress("dir\\secret.doc", &e);
    EXPECT_EQ(FaJournal(), Strings{"dir\\\\secret.doc|1|0|0|b.zip(secret.doc)||2"});  // the journal escapes "\\"
    // A scan option that does not export the field: no keyword scan of the
    // name, still one evaluation per separator set.
    std::vector<entitytest::Call> want;
    for (int32_t s = 0; s < m.option->m_iSortedSeparatorCount; ++s)
        want.push_back(entitytest::Eval(uint32_t(s), 4));
    EXPECT_LT(Field(), 0);
    EXPECT_EQ(entitytest::Calls(), want);
    EXPECT_EQ(std::string(m.info->m_strEntityName.data), "b.zip");
    // Without a message state nothing happens.
    InitFileEntityInfo(&e);
    ScanFileNameInCompress("dir\\secret.doc", &e);
    EXPECT_EQ(FaJournal().size(), 1u);
}

TEST_F(MemberNames, UnopenedSevenZipMembersAreNotNamedButMarkTheArchive)
{
    NameKeyword("secret");
    Open();
    ASSERT_TRUE(SetOptionByName("ScanFileNameInPasswordCompress", "yes"));
    for (const char* kind : {"7z-p", "7z-mhe"}) {
        entitytest::Calls().clear();
        QxTestDecompose d;
        EXPECT_EQ(Walk(Make(kind, std::string(kind) + ".7z", {{"secret.doc", "hidden\n"}}), d),
                  QX_DECOMPOSE_PASSWORD)
            << kind;
        EXPECT_FALSE(d.encrypted.empty()) << kind;
        EXPECT_EQ(d.record.m_bPswCompress, 1) << kind;
        EXPECT_EQ(d.record.zqd_Type, zqdt::k7z.sType);
        EXPECT_EQ(NameCalls(), std::vector<entitytest::Call>{entitytest::Eval(0, 0)}) << kind;
    }
}

// Fault: an exception left the process-file callback into the engine.
TEST_F(MemberNames, AnAllocationFailureWhileANameIsScannedIsStoredAndRefusesTheRest)
{
    NameKeyword("secret");
    Open();
    ASSERT_TRUE(SetOptionByName("ScanFileNameInPasswordCompress", "yes"));
    const std::string enc = Make("zip-P", "enc.zip", {{"secret.doc", "hidden\n"}});
    const std::string a = Make("zip", "a.zip", {{"enc.zip", qxtest_ReadFile(enc)}, {"after.txt", "more\n"}});
    SetDecomposeFaultForTest(QxDecomposeFault::CompressName);
    QxTestDecompose d;
    std::vector<int> answers;
    d.afterMember = [&](RESOURCE*, int answer) { answers.push_back(answer); };
    EXPECT_EQ(Walk(a, d), QX_DECOMPOSE_NO_MEMORY);
    // enc.zip's callback fails with the stored code; after.txt is never offered.
    EXPECT_EQ(answers, std::vector<int>{-1});
    EXPECT_EQ(d.record.m_nResult, QX_DECOMPOSE_NO_MEMORY);
    EXPECT_EQ(d.record.m_bPswCompress, 0);  // the callback ended before its mark
    EXPECT_EQ(d.record.m_uLayer, 0u);
    EXPECT_EQ(std::string(m.info->m_strEntityName.data), "a.zip");
    // Evaluations only (the attachment's, then enc.zip's name): the short
    // name was never scanned.
    EXPECT_EQ(NameCalls(), (std::vector<entitytest::Call>{entitytest::Eval(0, 0), entitytest::Eval(0, 4)}));
}

TEST_F(MemberNames, AnArchiveEmbeddedInADocumentIsUnpackedUnderTheDocumentsName)
{
    Keyword("needle");
    NameKeyword("inner");
    Open();
    ASSERT_TRUE(SetOptionByName("ScanFileNameInOle", "yes"));
    const std::string inner = Make("zip", "inner.zip", {{"c.txt", "a needle in c\n"}});
    const std::string doc = Docx("doc.docx", {{"inner.zip", qxtest_ReadFile(inner)}});
    QxTestDecompose d;
    EXPECT_EQ(Walk(doc, d), QX_DECOMPOSE_OK);
    const Strings events = EventEntities();
    ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], "doc.docx(c.txt):CONTENT");
    EXPECT_EQ(events[1].rfind("doc.docx(inner.zip)", 0), 0u) << events[1];
    ASSERT_EQ(m.info->m_vecOleFileTypeID.size(), 1u);
    EXPECT_EQ(m.info->m_vecOleFileTypeID[0], GetFileTypeCategory(FindFileTypeIndex(4003, 0), ""));
    EXPECT_EQ(m.info->m_bInOleEmbed, 1);
    EXPECT_EQ(std::string(m.info->m_strEntityName.data), "doc.docx");
    EXPECT_EQ(d.record.zqd_Type, zqdt::kZip.sType);
}

TEST_F(MemberNames, AnEmbeddedObjectsContentGetsTheFileAttributeScan)
{
    Policy(FaPolicy("<FileAttribute id=\"1\" extension=\"zip\"/>"));
    Open();
    ASSERT_TRUE(SetOptionByName("ScanFileNameInOle", "yes"));
    const std::string inner = Make("zip", "inner.zip", {{"c.txt", "words\n"}});
    QxTestDecompose d;
    Walk(Docx("doc.docx", {{"inner.zip", qxtest_ReadFile(inner)}}), d);
    const Strings journal = FaJournal();
    ASSERT_FALSE(journal.empty());
    const std::string size = std::to_string(qxtest_ReadFile(inner).size());
    EXPECT_EQ(journal[0], "inner.zip|3|37|" + size + "|doc.docx(inner.zip)||2");
}

TEST_F(MemberNames, EmbeddedObjectsBelowTheScanLayerAreNotRecorded)
{
    Open();
    // Four documents deep: the objects of layers 1-3 are recorded; the
    // stand-in offers the one at layer 4 too, and it is refused.
    zqapi->Function<void (*)(int)>("zqstub_SetExtraEmbedLayers")(1);
    std::string object = Make("zip", "deepest.zip", {{"x.txt", "x\n"}});
    std::string bytes = qxtest_ReadFile(object);
    for (int level = 4; level >= 1; --level)
        bytes = qxtest_ReadFile(Docx("d" + std::to_string(level) + ".docx", {{"object.bin", bytes}}));
    QxTestDecompose d;
    Capture();
    EXPECT_EQ(Walk(Write("top.docx", bytes), d), QX_DECOMPOSE_OK);
    const std::string log = Log();
    const int32_t docx = GetFileTypeCategory(FindFileTypeIndex(4045, 1), "");
    EXPECT_EQ(m.info->m_vecOleFileTypeID, (std::vector<int32_t>{docx, docx, docx}));
    EXPECT_NE(log.find("Reach the scan layer limitation:3, stop scanning OLE"), std::string::npos) << log;
    EXPECT_EQ(d.record.m_uEmbedScanLayer, 3u);
}

TEST_F(MemberNames, OnlyObjectNamesWithAFolderAreScanned)
{
    NameKeyword("package");
    Open();
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    e.m_pClassifyInfo = m.info;
    ZQ_OEI object{};
    m.Entity("doc.doc");
    struct Case {
        const char* name;
        int answer;
        const char* scanned;
    } cases[] = {{"ObjectPool\\_1\\Package", 0, "Package"}, {"\\Package", 0, "Package"},
                 {"Package", -1, nullptr}, {"", -1, nullptr}, {"dir\\", 0, ""}};
    for (const Case& c : cases) {
        entitytest::Calls().clear();
        EXPECT_EQ(ScanFileNameInOLE(0, &object, c.name, &e), c.answer) << c.name;
        std::vector<entitytest::Call> want;
        for (int32_t s = 0; c.scanned && s < m.option->m_iSortedSeparatorCount; ++s) {
            want.push_back(entitytest::Scan(c.scanned, uint32_t(s), 1, Field()));
            want.push_back(entitytest::Eval(uint32_t(s), 4));
        }
        EXPECT_EQ(entitytest::Calls(), want) << c.name;
        EXPECT_EQ(std::string(m.info->m_strEntityName.data), "doc.doc");
    }
    ASSERT_FALSE(EventEntities().empty());
    EXPECT_EQ(EventEntities()[0].rfind("doc.doc(Package)", 0), 0u) << EventEntities()[0];
    // Without a message state nothing is scanned.
    tagSFileEntityInfo none;
    InitFileEntityInfo(&none);
    EXPECT_EQ(ScanFileNameInOLE(0, &object, "ObjectPool\\_1\\Package", &none), -1);
}

TEST_F(MemberNames, WithoutAMessageStateAnObjectIsAnsweredOneAndNothingRecorded)
{
    Open();
    tagSFileEntityInfo e;
    InitFileEntityInfo(&e);
    e.m_uEmbedScanLayer = 3;
    ZQ_OEI object{};
    object.nLayer = 1;
    object.usType = uint16_t(zqdt::kZip.sType);
    EXPECT_EQ(_oleEmbedCallback(0, &object, &e), 1);
    EXPECT_EQ(_oleEmbedCallback(0, &object, nullptr), 1);
    // With one: an object without a row gives 0 and nothing is recorded, one
    // with a row is recorded, one too deep gives 1.
    e.m_pClassifyInfo = m.info;
    object.usType = uint16_t(zqdt::kUnknown.sType);
    EXPECT_EQ(_oleEmbedCallback(0, &object, &e), 0);
    EXPECT_TRUE(m.info->m_vecOleFileTypeID.empty());
    EXPECT_EQ(m.info->m_bInOleEmbed, 0);
    object.usType = uint16_t(zqdt::kZip.sType);
    EXPECT_EQ(_oleEmbedCallback(0, &object, &e), 0);
    EXPECT_EQ(m.info->m_vecOleFileTypeID.size(), 1u);
    EXPECT_EQ(m.info->m_bInOleEmbed, 1);
    object.nLayer = 4;
    EXPECT_EQ(_oleEmbedCallback(0, &object, &e), 1);
    EXPECT_EQ(m.info->m_vecOleFileTypeID.size(), 1u);
    // Unpacking: nothing without a resource or beyond the layer.
    EXPECT_EQ(extractCompressFileInOLE(0, &object, &e), 1);
    char first[] = "f", second[] = "s";
    RESOURCE resource{first, second, 0, ZQ_RESOURCE_FILE};
    object.pResource = &resource;
    EXPECT_EQ(extractCompressFileInOLE(0, &object, &e), 1);
    object.nLayer = 1;
    EXPECT_EQ(extractCompressFileInOLE(0, &object, &e), 0);  // outside any engine call: no wrapper, nothing done
    EXPECT_EQ(e.zqd_Type, QX_ZQDT_NONE);
}

TEST_F(MemberNames, AnEmptyEmbeddedObjectHasItsNameScannedButNoAttributes)
{
    NameKeyword("empty");
    Policy(FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    ASSERT_TRUE(SetOptionByName("ScanFileNameInOle", "yes"));
    ASSERT_TRUE(SetOptionByName("Zqapi_SmartExtract", "yes"));  // objects held by the engine
    QxTestDecompose d;
    Capture(50);
    Walk(Docx("doc.docx", {{"empty.bin", ""}}), d);
    const std::string log = Log(50);
    bool scanned = false;
    for (const entitytest::Call& c : NameCalls())
        scanned = scanned || c.text == "empty.bin";
    EXPECT_TRUE(scanned);
    EXPECT_NE(log.find("ScanFileNameInOle could not getResourceSize"), std::string::npos) << log;
    for (const std::string& line : FaJournal())
        EXPECT_EQ(line.rfind("empty.bin|", 0), std::string::npos) << line;
}

}  // namespace
