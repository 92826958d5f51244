// The dispatcher's attachment road over the real stand-ins: plain text,
// documents, archives, messages and documents with embedded objects, in
// memory and as files, by what filters want of attachments and the
// large-message rules; the file-attribute size limit; the embedded base64
// parts of bodies and attachments.
#include "attach_support.h"

#include <sstream>

#include "dispatch/EmbeddedAttachment.h"
#include "engine/QxScanOption.h"
#include "platform/textextract/textextract.h"
#include "options/OptionTable.h"
#include "settings/GlobalVar.h"

namespace {

using namespace attachtest;

enum class Kind { Text, Document, Archive, Message, DocumentWithObjects };
// What the filters ask of attachments. The table test turns each value into flags on the message
// before the road is taken.
enum class Want { Everything, HeadersOnly, DlpOnly, FileAttributesOnly };

// One attachment with what it must cause: the keyword events in order, the number of text
// extractions and the names given to the file-attribute scan.
struct RoadCase {
    const char* name;
    Kind kind;
    bool memory;
    Want want;
    Strings keywordEntities;
    int extractions;
    Strings faNames;
};

// Found by gtest through the argument's namespace, so a failure shows the case name instead of a
// dump of the struct.
void PrintTo(const RoadCase& c, std::ostream* os)
{
    *os << c.name;
}

// Only the attached part holds the keyword, so an event from this message has to come from that
// part and not from the body.
const std::string kMail = "From: a@b\r\nTo: c@d\r\nSubject: s\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                          "--B\r\nContent-Type: text/plain\r\n\r\nbody\r\n"
                          "--B\r\nContent-Type: text/plain\r\nContent-Disposition: attachment; "
                          "filename=\"part.txt\"\r\n\r\na needle in the part\r\n--B--\r\n";

// Turns three bytes into four digits and pads a short last group. For "a", n is 0x610000; its top
// two groups of six bits are 24 and 16, giving Y and Q, and the two missing bytes give "YQ==".
std::string Base64(const std::string& bytes)
{
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        // Without the cast to an unsigned byte, a char above 127 could be negative and set bits
        // that belong to the other digits.
        uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            n |= static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[(n >> 18) & 63];
        out += kDigits[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[n & 63] : '=';
    }
    return out;
}

class AttachRoad : public AttachTest {
protected:
    // Writes the attachment of that kind and returns its path. Apart from the plain text, the
    // keyword sits where the road must extract, unpack or take a message apart to reach it.
    std::string Attachment(Kind kind)
    {
        switch (kind) {
        case Kind::Text: return Write("plain.txt", "a needle in the text\n");
        case Kind::Document: return Docx("doc.docx", "a needle in the document");
        case Kind::Archive: return Make("zip", "a.zip", {{"n.txt", "a needle in n\n"}, {"o.txt", "other\n"}});
        case Kind::Message: return Write("m.eml", kMail);
        case Kind::DocumentWithObjects: {
            // The archive is built first because its bytes become the embedded object.
            const std::string inner = Make("zip", "inner.zip", {{"c.txt", "a needle in c\n"}});
            return Docx("obj.docx", "document words", {{"inner.zip", qxtest_ReadFile(inner)}});
        }
        }
        return "";
    }
    // A sparse file of that size, its head a line of text; removed at the
    // tear-down, pass or fail.
    std::string Sparse(const std::string& name, uint64_t size)
    {
        const std::string path = in + "/" + name;
        qxtest_WriteFile(path, "a needle at the head\n");
        // Growing the file adds zero bytes without writing them, so sizes in gigabytes stay cheap
        // where the file system supports holes.
        fs::resize_file(path, size);
        sparse.push_back(path);
        return path;
    }
    void TearDown() override
    {
        for (const std::string& path : sparse)
            fs::remove(path);
        AttachTest::TearDown();
    }
    // Takes the size as option text and sets it on the scan option of the message. It has to run
    // before the road, which works out the byte limit from it.
    void MaxFaScanSize(const char* megabytes)
    {
        ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxFAScanSize", megabytes, m.option->m_pQxScanOption));
    }
    Strings sparse;
};

class AttachRoadTable : public AttachRoad, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(AttachRoadTable, EachAttachmentTakesItsRoad)
{
    const RoadCase& c = GetParam();
    Keyword("needle");
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    StartTextEngine();
    ASSERT_TRUE(SetOptionByName("ScanFileNameInOle", "yes"));
    const std::string path = Attachment(c.kind);
    // These flags are set after the message is opened and before the road is taken, so they
    // override what the opened filters asked for.
    switch (c.want) {
    case Want::Everything: break;
    case Want::HeadersOnly:
        m.info->m_bSkipAttachmentContent = 1;
        m.info->m_bDlpScansAttachment = 0;
        break;
    case Want::DlpOnly: m.info->m_bSkipAttachmentContent = 1; break;
    case Want::FileAttributesOnly: m.info->m_bLargeMessage = 1; break;
    }
    // Confirms that opening with a file-attribute policy set the flag and that only the
    // headers-only case cleared it; otherwise a case could pass for the wrong reason.
    ASSERT_EQ(m.info->m_bDlpScansAttachment, c.want == Want::HeadersOnly ? 0 : 1);
    EXPECT_EQ(Road(path, c.memory), QX_ENTITY_OK);
    EXPECT_EQ(KeywordEntities(), c.keywordEntities) << ::testing::PrintToString(ScannedTexts());
    EXPECT_EQ(TextJobs(), c.extractions) << TextLog();
    EXPECT_EQ(FaNames(), c.faNames) << ::testing::PrintToString(FaJournal());
    EXPECT_EQ(m.info->m_bFileAttributeOnly, c.want == Want::FileAttributesOnly ? 1 : 0);
    // No case overrides the limit, so the 2048 MB default applies. It is 2147483648 bytes, one
    // more than a 32-bit int holds, hence the 64-bit type.
    EXPECT_EQ(m.info->m_llFaSizeLimit, int64_t(2048) << 20);
}

const Strings kNone;

// Plain text and archives of text need no extraction, documents need one, and a message needs one
// for its own text. With everything wanted, the file-attribute scan names only archives; an
// embedded archive counts, but its member is reported directly under the document. The DLP-only
// document is still extracted yet raises no keyword event. With file attributes only, the members
// of an archive come before the archive itself.
INSTANTIATE_TEST_SUITE_P(
    Roads, AttachRoadTable,
    ::testing::Values(
        RoadCase{"TextFile", Kind::Text, false, Want::Everything, {"plain.txt:CONTENT"}, 0, {}},
        RoadCase{"TextMemory", Kind::Text, true, Want::Everything, {"plain.txt:CONTENT"}, 0, {}},
        RoadCase{"DocumentFile", Kind::Document, false, Want::Everything, {"doc.docx:CONTENT"}, 1, {}},
        RoadCase{"DocumentMemory", Kind::Document, true, Want::Everything, {"doc.docx:CONTENT"}, 1, {}},
        RoadCase{"ArchiveFile", Kind::Archive, false, Want::Everything, {"a.zip(n.txt):CONTENT"}, 0, {"a.zip"}},
        RoadCase{"ArchiveMemory", Kind::Archive, true, Want::Everything, {"a.zip(n.txt):CONTENT"}, 0, {"a.zip"}},
        // The parts first, then the message's own text.
        RoadCase{"MessageFile", Kind::Message, false, Want::Everything, {"m.eml(part.txt):CONTENT"}, 1, {}},
        RoadCase{"MessageMemory", Kind::Message, true, Want::Everything, {"m.eml(part.txt):CONTENT"}, 1, {}},
        RoadCase{"ObjectsFile", Kind::DocumentWithObjects, false, Want::Everything, {"obj.docx(c.txt):CONTENT"}, 1,
                 {"inner.zip"}},
        RoadCase{"ObjectsMemory", Kind::DocumentWithObjects, true, Want::Everything, {"obj.docx(c.txt):CONTENT"},
                 1, {"inner.zip"}},
        RoadCase{"TextHeadersOnly", Kind::Text, false, Want::HeadersOnly, kNone, 0, {}},
        RoadCase{"DocumentHeadersOnly", Kind::Document, true, Want::HeadersOnly, kNone, 0, {}},
        RoadCase{"DocumentDlpOnly", Kind::Document, false, Want::DlpOnly, kNone, 1, {}},
        RoadCase{"TextFileAttributesOnly", Kind::Text, true, Want::FileAttributesOnly, kNone, 0, {"plain.txt"}},
        RoadCase{"DocumentFileAttributesOnly", Kind::Document, false, Want::FileAttributesOnly, kNone, 0,
                 {"doc.docx"}},
        RoadCase{"ArchiveFileAttributesOnly", Kind::Archive, false, Want::FileAttributesOnly, kNone, 0,
                 {"n.txt", "o.txt", "a.zip"}}),
    [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

TEST_F(AttachRoad, ALargeMessageScansFileAttributesUpToTheLimitAndNothingAbove)
{
    Keyword("needle");
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    MaxFaScanSize("100");
    m.info->m_bLargeMessage = 1;
    // 100 MB is 100 times 1048576, or 104857600 bytes. This file is exactly at the limit and is
    // still scanned; the next is one byte over and is not.
    const std::string at = Sparse("at.txt", 104857600);
    const std::string above = Sparse("above.txt", 104857601);
    Capture(50);
    EXPECT_EQ(Road(at), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_llFaSizeLimit, 104857600);
    EXPECT_EQ(m.info->m_bFileAttributeOnly, 1);
    EXPECT_TRUE(KeywordEntities().empty());
    const Strings scans = FaScans();
    ASSERT_EQ(scans.size(), 1u) << ::testing::PrintToString(FaJournal());
    // A journal entry starts with the entity name and ends with the size after its last bar, which
    // is what these two checks cut out.
    EXPECT_EQ(scans[0].substr(0, 7), "at.txt|");
    EXPECT_EQ(scans[0].substr(scans[0].rfind('|') + 1), "104857600");

    // Both records are emptied so that the checks after the second file see nothing left from the
    // first.
    PravixKnob("pravixstub_ClearFAJournal");
    entitytest::Calls().clear();
    EXPECT_EQ(Road(above), QX_ENTITY_OK);
    EXPECT_TRUE(FaJournal().empty());
    EXPECT_TRUE(entitytest::Calls().empty());
    // The capture has run since before the first file, so this text holds the lines of both.
    const std::string log = Log(50);
    EXPECT_NE(log.find("Too large size message, only match fa"), std::string::npos) << log;
    EXPECT_NE(log.find("Too large size message, not do any scan"), std::string::npos) << log;

    // The same sizes in memory: their size alone decides.
    entitytest::Calls().clear();
    signed char flag = 0;
    const char head[] = "a needle";
    // The medium claims 104857601 bytes over an array of 9, so this works only while the size is
    // checked before the content is touched.
    CMemoryMedia tooLarge(head, 104857601);  // never read
    EXPECT_EQ(dispatcher.DoFiltering(m.info, 0, nullptr, tooLarge, flag), QX_ENTITY_OK);
    EXPECT_TRUE(entitytest::Calls().empty());
}

TEST_F(AttachRoad, TheLimitIsTheOptionOfTheScanOptionInMegabytes)
{
    Open();
    const std::string path = Write("x.txt", "words\n");
    for (const auto& [megabytes, bytes] : {std::pair{"100", int64_t(100) << 20}, {"10240", int64_t(10240) << 20},
                                           {"2048", int64_t(2048) << 20}}) {
        MaxFaScanSize(megabytes);
        // Zeroed so that a limit left by the round before cannot pass for a new one.
        m.info->m_llFaSizeLimit = 0;
        EXPECT_EQ(Road(path), QX_ENTITY_OK);
        EXPECT_EQ(m.info->m_llFaSizeLimit, bytes) << megabytes;
    }
    // Values the option table cannot hold fall back to 2048 MB.
    for (int megabytes : {0, -5, 10241})
        EXPECT_EQ(FaSizeLimitOfMegabytes(megabytes), int64_t(2048) << 20) << megabytes;
}

// Fault: the sizes were cut to 32 bits, so 4294967306 bytes became 10.
TEST_F(AttachRoad, SizesAboveFourGigabytesSaturateWhileTheFileAttributesKeepThem)
{
    // The size is 2 to the power of 32 plus 10. The two 32-bit fields stop at 0xFFFFFFFE, while
    // the file-attribute scan gets the full number.
    Policy(decomposetest::FaPolicy("<FileAttribute id=\"1\"/>"));
    Open();
    // 10240 MB is 10737418240 bytes, which keeps the file below the limit; at the default of 2048
    // MB it would not be scanned at all.
    MaxFaScanSize("10240");
    m.info->m_bLargeMessage = 1;
    // The type told without reading the 4 GiB.
    StartTextEngine();
    reinterpret_cast<void (*)(int32_t)>(TextStub("txstub_SetForcedType"))(kTxTypeZip);
    const std::string big = Sparse("big.txt", 4294967306ull);
    EXPECT_EQ(Road(big), QX_ENTITY_OK);
    const Strings scans = FaScans();
    ASSERT_EQ(scans.size(), 1u) << ::testing::PrintToString(FaJournal());
    EXPECT_EQ(scans[0].substr(scans[0].rfind('|') + 1), "4294967306");
    EXPECT_EQ(m.info->m_uiEntitySize, 0xFFFFFFFEu);
    // The field is compared as unsigned, because the saturated value read as a signed 32-bit
    // number is -2.
    EXPECT_EQ(static_cast<uint32_t>(m.info->m_iAttachmentSize), 0xFFFFFFFEu);
}

// The names of nested members are those the archiver lists.
TEST_F(AttachRoad, NestedNamesAreThoseUnzipLists)
{
    if (!qxtest_HaveTool("unzip"))
        GTEST_SKIP() << "unzip missing";
    Keyword("needle");
    Open();
    const std::string inner = Make("zip", "inner.zip", {{"deep/c.txt", "a needle in c\n"}});
    const std::string report =
        Make("zip", "report.zip", {{"readme.txt", "nothing\n"}, {"inner.zip", qxtest_ReadFile(inner)}});
    // Lists the stored names with their folders, one to a line, in the order of the archive.
    auto listed = [](const std::string& path) {
        Strings names;
        std::istringstream lines(qxtest_Run("unzip -Z1 " + qxtest_Quote(path)));
        for (std::string line; std::getline(lines, line);)
            names.push_back(line);
        return names;
    };
    // Checked before the road is taken, so a wrong name further down cannot be blamed on how the
    // archives were built.
    ASSERT_EQ(listed(report), (Strings{"readme.txt", "inner.zip"}));
    ASSERT_EQ(listed(inner), Strings{"deep/c.txt"});
    for (bool memory : {false, true}) {
        // Each round gets a fresh message; otherwise the second would also show the event of the
        // first.
        Reopen();
        EXPECT_EQ(Road(report, memory), QX_ENTITY_OK);
        // A member is named by the last part of its stored name.
        EXPECT_EQ(KeywordEntities(), Strings{"report.zip(inner.zip\\c.txt):CONTENT"}) << memory;
    }
}

TEST_F(AttachRoad, AnAttachmentWithoutANameGoesOnUnnamed)
{
    Keyword("needle");
    Open();
    const std::string path = Make("zip", "a.zip", {{"n.txt", "a needle\n"}});
    EXPECT_EQ(Road(path, false, ""), QX_ENTITY_OK);
    // With no attachment name, nothing stands before the bracket, but the member is still scanned
    // and named.
    EXPECT_EQ(KeywordEntities(), Strings{"(n.txt):CONTENT"});
    EXPECT_EQ(std::string(m.info->m_strFileName.data), "n.txt");
}

// The body's embedded pass names the state after each part; the body's own
// scan is named after the body again.
TEST_F(AttachRoad, AnEmbeddedPartsEventNamesThePartAndTheBodysTheBody)
{
    // Two keywords, one only in the encoded part and one only in the body, so each event tells
    // which text raised it.
    Keyword("kayone");
    Keyword("kaytwo");
    Open();
    ASSERT_TRUE(SetOptionByName("AllowScanEmbeddedBase64Attachment", "yes"));
    // The empty line ends the headers of the part, and the encoded text runs up to the closing
    // boundary. The part's keyword never appears in clear, so finding it requires decoding.
    const std::string body = "the body says kaytwo\n--b\nContent-Type: text/plain; name=x.txt\n"
                             "Content-Transfer-Encoding: base64\n\n" +
                             Base64("the part says kayone\n") + "\n--b--\n";
    signed char flag = 0;
    CMemoryMedia medium(body.data(), body.size());
    // The 1 marks the medium as the body, which is then named MAILBODY; the attachment call
    // further up passes 0 there.
    EXPECT_EQ(dispatcher.DoFiltering(m.info, 1, nullptr, medium, flag), QX_ENTITY_OK);
    const auto events = Events();
    ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0].first, "x.txt:CONTENT");  // the first filter, kayone
    EXPECT_EQ(events[1].first, "MAILBODY:CONTENT");
    EXPECT_EQ(std::string(m.info->m_strEntityName.data), "MAILBODY");
}

TEST_F(AttachRoad, AnAttachmentsEmbeddedPartsAreScannedBeforeIt)
{
    Keyword("needle");
    Open();
    ASSERT_TRUE(SetOptionByName("AllowScanEmbeddedBase64Attachment", "yes"));
    const std::string text = "Content-Type: text/plain; name=y.txt\nContent-Transfer-Encoding: base64\n\n" +
                             Base64("a needle in y\n") + "\n--b--\n";
    EXPECT_EQ(Road(Write("outer.txt", text)), QX_ENTITY_OK);
    // The keyword exists only in encoded form, so the outer text raises no event of its own and
    // the single event names the part.
    EXPECT_EQ(KeywordEntities(), Strings{"y.txt:CONTENT"});
    // The name is back to the outer file after its part was handled.
    EXPECT_EQ(std::string(m.info->m_strEntityName.data), "outer.txt");
}

}  // namespace
