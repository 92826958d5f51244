/*
 * Checks how base64 attachments written inside a message text are found, decoded and handed on.
 * The section reader turns a text into a list of parts, and ProcessEmbeddedAttachment reads a
 * medium into such a text and gives each part to attachment processing. A recorder takes the place
 * of that processing and copies what it gets into a list shared by the whole process, so the list
 * has to be emptied before each pass that is judged by it. Reference bytes come from the base64
 * and cmp tools, which keeps the expected values independent of the decoder under test.
 */
#include "dispatch/dispatcher_support.h"

#include <cctype>
#include <random>
#include <stdexcept>

#include "dispatch/EmbeddedAttachment.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "engine/QxScanOption.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "state/ClassifyInfo.h"
#include "support/qx_tool.h"

using namespace entitytest;
using evaltest::ContentFilter;

namespace {

// Random bytes in a file, and their text as `base64 -w 76` writes it.
struct Blob {
    std::string path;
    std::string encoded;
};

// The fixed seed gives the same bytes in each run. The tool ends its output with a line feed, also
// after a short last line, so a delimiter written directly behind the encoded text stands on a
// line of its own. A failing tool is reported here, but the blob is still returned.
Blob MakeBlob(const std::string& folder, const std::string& name, size_t size, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random() & 0xFF);
    Blob blob{folder + "/" + name, ""};
    qxtest_WriteFile(blob.path, bytes);
    int status = -1;
    blob.encoded = qxtest_Run("base64 -w 76 " + qxtest_Quote(blob.path), &status);
    EXPECT_EQ(status, 0);
    return blob;
}

// Whether `cmp` finds the bytes equal to the file.
bool CmpEqual(const std::string& bytes, const std::string& path)
{
    const std::string decoded = path + ".decoded";
    qxtest_WriteFile(decoded, bytes);
    int status = -1;
    qxtest_Run("cmp -s " + qxtest_Quote(decoded) + " " + qxtest_Quote(path), &status);
    return status == 0;
}

// The search resumes behind the inserted text, which lets "\n" become "\r\n" without finding its
// own line feed again: in "a\nb" the match is at 1 and the next search starts at 3. `from` must
// not be empty, or the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The length comes from fileSize, not from the closing zero byte, so zero bytes inside a part
// survive. A part with null content and one with empty content both give "", which is why tests
// that care about the difference look at GetContent() themselves.
std::string Bytes(const CFilterEmbeddedAttachment& part)
{
    return part.GetContent() ? std::string(reinterpret_cast<const char*>(part.GetContent()), part.fileSize) : "";
}

// What attachment processing was handed.
struct Handed {
    signed char isBody;
    uint32_t scanParts;
    std::vector<std::pair<std::string, std::string>> headers;
    uint32_t mediaType;
    std::string bytes;
    std::string fileName;
    std::string charset;
    std::string entityName;  // of the state while the part was processed
};

// RecordPart is a free function without access to the fixture, so its records live in a static
// list. They outlast a test: SetUp clears them, and a test with several passes clears them in
// between.
std::vector<Handed>& HandedParts()
{
    static std::vector<Handed> parts;
    return parts;
}

// Answers 0x100 plus the number of the call.
int RecordPart(const CFilterDispatcher&, CClassifyInfo* info, signed char isBody, uint32_t scanParts,
               const QxHeaderList* headers, const CMediaBase& media, const cString& fileName, const cString& charset)
{
    // The entity name is read here, before the lines below overwrite it. All values are copied,
    // since the test looks at them after the pass has returned.
    Handed h{isBody, scanParts, {}, media.GetType(), "", fileName.data, charset.data, info->m_strEntityName.data};
    for (const QxParsedPair& pair : *headers)
        h.headers.emplace_back(pair.first.data, pair.second.data);
    h.bytes.assign(static_cast<const char*>(media.GetData()), media.GetSize());
    // The block behind the medium is always followed by a zero byte.
    EXPECT_EQ(static_cast<const char*>(media.GetData())[media.GetSize()], '\0');
    HandedParts().push_back(std::move(h));
    // The body road restores the names the part's scan leaves behind.
    info->m_strEntityName = fileName;
    info->m_strFileName = fileName;
    // Leaves a size behind on purpose: the body road test expects 0 afterwards, which shows that
    // the size is restored along with the names.
    info->SetEntitySize(media.GetSize());
    // The record is already stored, so the first call answers 0x101 and the second 0x102. A test
    // can thus tell which call's result a pass returned.
    return 0x100 + static_cast<int>(HandedParts().size());
}

// Puts the recorder in place of attachment processing for each test and provides a scratch folder
// for the blobs.
class EmbeddedB64 : public DispatcherTest {
protected:
    void SetUp() override
    {
        DispatcherTest::SetUp();
        // The skip leaves SetUp at once, so neither the recorder nor the folder is set up.
        // TearDown still runs in that case and only resets a hook that was not set.
        if (!qxtest_HaveTool("base64") || !qxtest_HaveTool("cmp"))
            GTEST_SKIP() << "base64 (coreutils) or cmp (diffutils) missing";
        HandedParts().clear();
        SetAttachmentMediaProcessor(RecordPart);
        folder = qxtest_ScratchDir("embedded_b64");
    }
    void TearDown() override
    {
        // The hook is not part of the fixture object; left in place, it would also catch the parts
        // of later tests.
        SetAttachmentMediaProcessor(nullptr);
        DispatcherTest::TearDown();
    }

    // `body` decides how the text begins. With true, lines before the first delimiter are skipped
    // as a preamble; with false, the text may start directly with the headers of a section, as the
    // table below shows for both.
    std::list<CFilterEmbeddedAttachment> Extract(const std::string& text, bool body)
    {
        std::list<CFilterEmbeddedAttachment> parts;
        EXPECT_TRUE(dispatcher.ExtractEmbeddedEncryptedContents(text, body, parts));
        return parts;
    }

    std::string folder;
};

// A section text with the blobs' texts at {0} and {1}, line ends LF.
struct SectionCase {
    const char* name;
    bool body;
    const char* text;
    // Expected parts in text order. The number is the index into the test's blob array, and an
    // empty list means that no section may yield a part.
    std::vector<std::pair<std::string, int>> parts;  // file name, blob
};

// Starts with the first header, so callers put their own delimiter line in front. The empty line
// at its end closes the headers, and whatever is appended next is the encoded body.
const char kPdfHead[] = "Content-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: base64\n\n";

// The rows fix which sections count: the encoding must be base64 in upper or lower case, a section
// needs a delimiter after it, and an X-Mailer or X-Attachment-Id header rules it out. TwoSections
// puts a plain text section between two encoded ones; it yields no part and must not stop the
// search. The second name there comes from the filename of Content-Disposition instead of the name
// of Content-Type.
const SectionCase kSections[] = {
    {"PreambleSkipped", true,
     "This is a message in MIME format.\n\n--b1\nContent-Type: application/pdf; name=x.pdf\n"
     "Content-Transfer-Encoding: base64\n\n{0}--b1--\n",
     {{"x.pdf", 0}}},
    {"AttachmentTextWithoutFirstDelimiter", false,
     "Content-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: base64\n\n{0}--b1--\n", {{"x.pdf", 0}}},
    {"XMailerSkipsTheSection", true,
     "--b1\nContent-Type: application/pdf; name=x.pdf\nX-Mailer: m 1.0\nContent-Transfer-Encoding: base64\n\n"
     "{0}--b1--\n",
     {}},
    {"XAttachmentIdSkipsTheSection", true,
     "--b1\nContent-Type: application/pdf; name=x.pdf\nX-Attachment-Id: f_1\nContent-Transfer-Encoding: base64\n\n"
     "{0}--b1--\n",
     {}},
    {"UpperCaseBase64Counts", true,
     "--b1\nContent-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: BASE64\n\n{0}--b1--\n",
     {{"x.pdf", 0}}},
    {"QuotedPrintableIgnored", true,
     "--b1\nContent-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: quoted-printable\n\n{0}--b1--\n",
     {}},
    {"FoldedNameLine", true,
     "--b1\nContent-Type: application/pdf;\n\tname=\"x.pdf\"\nContent-Transfer-Encoding: base64\n\n{0}--b1--\n",
     {{"x.pdf", 0}}},
    {"NoClosingDelimiterDropsTheSection", true,
     "--b1\nContent-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: base64\n\n{0}", {}},
    {"ClosingDelimiterAsLastLineWithoutLf", true,
     "--b1\nContent-Type: application/pdf; name=x.pdf\nContent-Transfer-Encoding: base64\n\n{0}--b1--",
     {{"x.pdf", 0}}},
    {"TwoSections", true,
     "intro\n--b1\nContent-Type: application/octet-stream; name=a.bin\nContent-Transfer-Encoding: base64\n\n{0}"
     "--b1\nContent-Type: text/plain\n\nplain words\n--b1\nContent-Disposition: attachment; filename=\"b.bin\"\n"
     "Content-Transfer-Encoding: base64\n\n{1}--b1--\n",
     {{"a.bin", 0}, {"b.bin", 1}}},
    {"QuotedNameWithSemicolon", true,
     "--b1\nContent-Type: application/octet-stream; name=\"a;b.exe\"\nContent-Transfer-Encoding: base64\n\n"
     "{0}--b1--\n",
     {{"a;b.exe", 0}}},
};

// Each row runs once with LF and once with CRLF line ends.
class EmbeddedB64Sections : public EmbeddedB64,
                            public testing::WithParamInterface<std::tuple<SectionCase, bool>> {};

TEST_P(EmbeddedB64Sections, EachDecodedPartIsTheEncodedBytes)
{
    const auto& [c, crlf] = GetParam();
    // The sizes cover both ends of the encoding. 3000 bytes are 1000 full groups, that is 4000
    // characters on 53 lines without padding; a single byte gives one group with two padding
    // characters.
    const Blob blobs[] = {MakeBlob(folder, "blob0", 3000, 7), MakeBlob(folder, "blob1", 1, 11)};
    std::string text = Replace(Replace(c.text, "{0}", blobs[0].encoded), "{1}", blobs[1].encoded);
    // Converted only after the blobs are in, so the lines of encoded text get a CR as well and the
    // decoder has to pass over it.
    if (crlf)
        text = Replace(text, "\n", "\r\n");
    const std::list<CFilterEmbeddedAttachment> parts = Extract(text, c.body);
    // Has to stop the test on a mismatch, because the loop below advances through the parts
    // without checking for their end.
    ASSERT_EQ(parts.size(), c.parts.size());
    auto part = parts.begin();
    for (const auto& [name, blob] : c.parts) {
        EXPECT_EQ(std::string(part->fileName.data), name);
        EXPECT_TRUE(CmpEqual(Bytes(*part), blobs[blob].path)) << name;
        ++part;
    }
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores: TwoSections runs as TwoSections_CRLF and TwoSections_LF.
INSTANTIATE_TEST_SUITE_P(Table, EmbeddedB64Sections, testing::Combine(testing::ValuesIn(kSections), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SectionCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_CRLF" : "_LF");
                         });

TEST_F(EmbeddedB64, TheSkippedSectionNamesItsHeaderAndTheNextIsStillFound)
{
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    // The skipped section carries valid base64 too. If its X-Mailer header were overlooked, two
    // parts would come out instead of one.
    const std::string text = std::string("--b\nX-Mailer: m\nContent-Transfer-Encoding: base64\n\nQUJD\n--b\n") +
                             kPdfHead + "QUJD\n--b--\n";
    const std::list<CFilterEmbeddedAttachment> parts = Extract(text, true);
    // The log names the header in lower case although the text has "X-Mailer".
    EXPECT_EQ(Lines(50, "Non-standard MIME header <x-mailer> detected, skip current section"), 1);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(Bytes(parts.front()), "ABC");
}

TEST_F(EmbeddedB64, ASectionWithItsFirstContentLineLastIsPackagedEmpty)
{
    // The only content line is the text's last: nothing stands before the
    // delimiter search, so the body is empty.
    const std::list<CFilterEmbeddedAttachment> parts = Extract(std::string("--b\n") + kPdfHead + "QUJD", true);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts.front().fileSize, 0u);
    // Empty here means a block with a single zero byte, not a null pointer, so a reader of the
    // content can rely on the terminator.
    ASSERT_NE(parts.front().GetContent(), nullptr);
    EXPECT_EQ(parts.front().GetContent()[0], 0);
    EXPECT_EQ(std::string(parts.front().fileName.data), "x.pdf");
}

TEST_F(EmbeddedB64, ALineWithoutAColonOrWithAQuoteBeforeItContinuesTheHeader)
{
    // In the first row "--b" has no colon and is joined to the line before without a space, which
    // turns the name into "x.pdf--b". In the second the colon of "x:y.pdf" comes after a quote, so
    // the line is a continuation and not a header called name="x.
    const std::pair<const char*, const char*> cases[] = {
        // A delimiter while headers are read is a header line.
        {"Content-Type: application/pdf; name=x.pdf\n--b\n", "x.pdf--b"},
        {"Content-Type: application/pdf;\n name=\"x:y.pdf\"\n", "x:y.pdf"},
    };
    for (const auto& [head, name] : cases) {
        const std::list<CFilterEmbeddedAttachment> parts =
            Extract(std::string(head) + "Content-Transfer-Encoding: base64\n\nQUJD\n--b--\n", false);
        ASSERT_EQ(parts.size(), 1u) << head;
        EXPECT_EQ(std::string(parts.front().fileName.data), name);
        EXPECT_EQ(Bytes(parts.front()), "ABC");
    }
}

struct DecodeRow {
    const char* name;
    const char* body;
    const char* bytes;  // null: no content, size 0
};

class EmbeddedB64Decode : public EmbeddedB64, public testing::WithParamInterface<DecodeRow> {};

// Base64 is read in groups of four, and characters outside the alphabet are passed over.
// "QQ==QUI=" gives "A" from its first group and "AB" from the second, so padding in the middle
// does not end the body. In "QUJDQ=Q=" the second group has "=" in its second place, and then the
// "ABC" already decoded is dropped as well.
TEST_P(EmbeddedB64Decode, PaddingInTheFirstTwoPlacesLeavesThePartEmpty)
{
    const DecodeRow& row = GetParam();
    CFilterEmbeddedAttachment part;
    // The answer is true for the malformed rows too: bad padding makes a part empty, it is not an
    // error to the caller.
    EXPECT_TRUE(dispatcher.DecodeBase64Content(row.body, part));
    if (!row.bytes) {
        EXPECT_EQ(part.GetContent(), nullptr);
        EXPECT_EQ(part.fileSize, 0u);
    } else {
        EXPECT_EQ(Bytes(part), row.bytes);
        EXPECT_EQ(part.GetContent()[part.fileSize], 0);
    }
    // Through the section reader the part is still handed on.
    const std::list<CFilterEmbeddedAttachment> parts =
        Extract(std::string("--b\n") + kPdfHead + row.body + "\n--b--\n", true);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(Bytes(parts.front()), row.bytes ? row.bytes : "");
    // Unlike the direct call above, which leaves null content for the empty rows, a part from the
    // section reader has at least the closing zero byte.
    ASSERT_NE(parts.front().GetContent(), nullptr);
    EXPECT_EQ(parts.front().GetContent()[parts.front().fileSize], 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, EmbeddedB64Decode,
                         testing::Values(DecodeRow{"EqualsSecond", "Q=QQ", nullptr},
                                         DecodeRow{"EqualsInSecondGroup", "QUJDQ=Q=", nullptr},
                                         DecodeRow{"PaddedGroupMidBody", "QQ==QUI=", "AAB"},
                                         DecodeRow{"Empty", "", nullptr},
                                         DecodeRow{"OnlyOutsideTheAlphabet", "*&^\r\n", nullptr},
                                         DecodeRow{"LinesWithCr", "QU\r\nJD\r\n", "ABC"}),
                         [](const testing::TestParamInfo<DecodeRow>& info) { return info.param.name; });

TEST_F(EmbeddedB64, TheTableTakesExactlyItsNamesLowerCased)
{
    const char* accepted[] = {"Content-Type", "MIME-Version", "X400-Trace", "content-duration", "DATE", "bcc"};
    for (const char* name : accepted) {
        // Built anew for each name, because the check writes the lower-cased name back into its
        // argument.
        cString s(name);
        EXPECT_TRUE(IsRivazidiMimeHeader(s)) << name;
        std::string lower(name);
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(std::string(s.data), lower);
    }
    // Near misses of real names: a trailing space, a missing last letter, one letter too many, a
    // bare prefix. The whole name has to match. The first two entries are the headers that make
    // the reader skip a section.
    const char* refused[] = {"x-mailer", "X-Attachment-Id", "content-type ", "content", "", "content-typ",
                             "content-md5x", "resent"};
    for (const char* name : refused) {
        cString s(name);
        EXPECT_FALSE(IsRivazidiMimeHeader(s)) << name;
    }
}

TEST_F(EmbeddedB64, CopiesOwnTheirBytesAndAPartWithoutContentCopiesToOneZeroByte)
{
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    {
        // The inner block ends the life of all three objects before the captured lines are taken,
        // so their destructor lines are among them.
        CFilterEmbeddedAttachment empty;
        empty.fileName = "e.bin";
        CFilterEmbeddedAttachment copy(empty);
        ASSERT_NE(copy.GetContent(), nullptr);
        EXPECT_EQ(copy.GetContent()[0], 0);
        EXPECT_EQ(copy.fileSize, 0u);
        EXPECT_EQ(std::string(copy.fileName.data), "e.bin");

        CFilterEmbeddedAttachment full;
        full.SetContent("abc", 3);
        // SetContent and fileSize are set side by side; a caller that changes one has to change
        // the other, as is done again for "xy" below.
        full.fileSize = 3;
        full.fileName = "f.bin";
        full.headers.emplace_back("content-type", "text/plain");
        copy = full;
        EXPECT_NE(copy.GetContent(), full.GetContent());
        EXPECT_EQ(Bytes(copy), "abc");
        EXPECT_EQ(copy.GetContent()[3], 0);
        ASSERT_EQ(copy.headers.size(), 1u);
        EXPECT_EQ(std::string(copy.headers[0].second.data), "text/plain");
        // Assigning a part to itself must not free the bytes it is about to copy.
        copy = copy;
        EXPECT_EQ(Bytes(copy), "abc");
        // Changing the source after the copy shows that the two do not share a block.
        full.SetContent("xy", 2);
        full.fileSize = 2;
        EXPECT_EQ(Bytes(copy), "abc");
        EXPECT_EQ(Bytes(full), "xy");
    }
    const std::vector<QxDebugLine> lines = qxDebugCaptureTake();
    // Counts only lines logged at level 80 itself, not those of lower levels that are captured
    // with them.
    auto count = [&](const std::string& piece) {
        int n = 0;
        for (const QxDebugLine& line : lines)
            n += line.level == 80 && line.text.find(piece) != std::string::npos;
        return n;
    };
    EXPECT_EQ(count("CFilterEmbeddedAttachment()> Clone object ...  #<"), 1);
    // One line for `copy = full` and one for the self-assignment, which is logged like any other.
    EXPECT_EQ(count("CFilterEmbeddedAttachment operator= > Clone object ...  #<"), 2);
    // The objects go in reverse order of their creation: `full` with its new size 2, then `copy`,
    // which took the name f.bin and keeps size 3, then `empty`.
    EXPECT_EQ(count("~CFilterEmbeddedAttachment> Delete content, with fileName = <f.bin>, fileSize = <2> ...  #<"), 1);
    EXPECT_EQ(count("~CFilterEmbeddedAttachment> Delete content, with fileName = <f.bin>, fileSize = <3> ...  #<"), 1);
    EXPECT_EQ(count("~CFilterEmbeddedAttachment> Delete content, with fileName = <e.bin>, fileSize = <0> ...  #<"), 1);
}

TEST_F(EmbeddedB64, EachPartIsProcessedAsAnAttachmentAndTheLastResultIsReturned)
{
    const std::string text = std::string("--b\nContent-Type: text/plain; name=one.txt\n"
                                         "Content-Transfer-Encoding: base64\n\nb25l\n--b\n") +
                             "Content-Type: text/plain; name=two.txt\nContent-Transfer-Encoding: base64\n\ndHdv\n--b--\n";
    CMemoryMedia medium(text.data(), text.size());
    // 0x102 is the answer to the second part, so an earlier part's result is replaced by the later
    // one. The 0, the 7 and the charset must reach the recorder unchanged.
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 7, {}, medium, "iso-8859-1"), 0x102);
    ASSERT_EQ(HandedParts().size(), 2u);
    const Handed& one = HandedParts()[0];
    EXPECT_EQ(one.isBody, 0);
    EXPECT_EQ(one.scanParts, 7u);
    EXPECT_EQ(one.mediaType, QX_MEDIA_MEMORY);
    EXPECT_EQ(one.bytes, "one");
    EXPECT_EQ(one.fileName, "one.txt");
    EXPECT_EQ(one.charset, "iso-8859-1");
    // Names are lower-cased, and a parameter becomes a pair of its own under "header/parameter".
    // The encoding comes first although the text has it second.
    EXPECT_EQ(one.headers, (std::vector<std::pair<std::string, std::string>>{
                               {"content-transfer-encoding", "base64"},
                               {"content-type", "text/plain"},
                               {"content-type/name", "one.txt"}}));
    EXPECT_EQ(HandedParts()[1].bytes, "two");

    HandedParts().clear();
    // 16 is the length without the closing zero byte. With no section in the text the recorder is
    // not called, so the plain OK code comes back instead of 0x100 plus a number.
    CMemoryMedia plain("no sections here", 16);
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, plain, ""), QX_ENTITY_OK);
    EXPECT_TRUE(HandedParts().empty());
}

TEST_F(EmbeddedB64, AMemoryPartEndsAtItsSizeOrItsFirstZeroByte)
{
    // Exactly the bytes of the block, with nothing after them.
    const std::string text = std::string("--b\n") + kPdfHead + "QUJD\n--b--";
    // A std::string keeps a zero byte behind its characters and would hide a read past the end;
    // the vector has none, so the pass must go by GetSize().
    std::vector<char> exact(text.begin(), text.end());
    CMemoryMedia medium(exact.data(), exact.size());
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 1, 3, {}, medium, ""), 0x101);
    ASSERT_EQ(HandedParts().size(), 1u);
    EXPECT_EQ(HandedParts()[0].bytes, "ABC");

    HandedParts().clear();
    // The zero byte is added as a char, since a literal would end at it. The text is cut there and
    // loses its closing delimiter, and a section without one is dropped.
    std::string zeroed = std::string("--b\n") + kPdfHead + "QUJD\n" + '\0' + "--b--\n";
    CMemoryMedia cut(zeroed.data(), zeroed.size());
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 1, 3, {}, cut, ""), QX_ENTITY_OK);
    EXPECT_TRUE(HandedParts().empty());
}

TEST_F(EmbeddedB64, AFilePartIsReadWholeAndAnUnreadableOneFailsThePass)
{
    // 70000 bytes become 94565 characters with their line feeds, so a file read only in part would
    // show up in the comparison.
    const Blob blob = MakeBlob(folder, "file_blob", 70000, 3);
    const std::string path = folder + "/part.txt";
    // A zero byte before the section does not end a file's text.
    qxtest_WriteFile(path, std::string("head\n") + '\0' + "\n--b\n" + kPdfHead + blob.encoded + "--b--\n");
    CFileMedia medium(path.c_str());
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, medium, ""), 0x101);
    ASSERT_EQ(HandedParts().size(), 1u);
    EXPECT_TRUE(CmpEqual(HandedParts()[0].bytes, blob.path));

    HandedParts().clear();
    qxDebugSet(true, 20);
    qxDebugCaptureStart();
    const std::string missing = folder + "/missing.txt";
    CFileMedia gone(missing.c_str());
    // A file that cannot be opened is an error of the whole pass, unlike a text without sections,
    // which counts as success.
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, gone, ""), QX_ENTITY_FILE);
    EXPECT_EQ(Lines(20, "ProcessEmbeddedAttachment> Fail to open the content file <" + missing + ">"), 1);
    EXPECT_TRUE(HandedParts().empty());
}

TEST_F(EmbeddedB64, AnyOtherReaderFailureFailsThePassWithItsText)
{
    const std::string path = folder + "/part.txt";
    qxtest_WriteFile(path, std::string("--b\n") + kPdfHead + "QUJD\n--b--\n");
    CFileMedia medium(path.c_str());
    qxDebugSet(true, 20);
    qxDebugCaptureStart();

    // Three failures follow, each with its own text in the log: a reader that throws, a text limit
    // below the file's length, and a refused allocation. Each one is switched off before the next,
    // so no result can stem from an earlier fault.
    SetFileReaderFactoryForTest([](const char*) -> std::unique_ptr<CFileReadBuffer> {
        throw std::runtime_error("Read file error.");
    });
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, medium, ""), QX_ENTITY_FILE);
    EXPECT_EQ(Lines(20, "ProcessEmbeddedAttachment> Unknown error due to open the content file <Read file error.>"), 1);
    SetFileReaderFactoryForTest(nullptr);

    SetEntityTextLimitForTest(8);
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, medium, ""), QX_ENTITY_FILE);
    EXPECT_EQ(Lines(20, "ProcessEmbeddedAttachment> Unknown error due to open the content file <text too long>"), 1);
    SetEntityTextLimitForTest(0);

    DispatchAllocSeam().SetFault([](size_t) { return true; });
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, medium, ""), QX_ENTITY_FILE);
    EXPECT_EQ(Lines(20, "ProcessEmbeddedAttachment> Unknown error due to open the content file <out of memory>"), 1);
    DispatchAllocSeam().SetFault(nullptr);
    EXPECT_TRUE(HandedParts().empty());

    // The same medium now gives its part, which shows that the seams are back to normal and that
    // the failed passes left nothing behind that blocks a later one.
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, medium, ""), 0x101);
}

// Another media type whose bytes hold a whole section.
class SectionInOtherMedium : public OtherMedium {
public:
    explicit SectionInOtherMedium(const std::string& text) : text(text) {}
    // Points into the object's own string, so it stays valid as long as the medium does.
    const void* GetData() const override { return text.c_str(); }
    uint64_t GetSize() const override { return text.size(); }
    std::string text;
};

TEST_F(EmbeddedB64, AnotherMediaTypeGivesAnEmptyText)
{
    qxDebugSet(true, 40);
    qxDebugCaptureStart();
    // The bytes would yield a part if they were read. That none arrives shows that the media type
    // decides, not the content.
    SectionInOtherMedium other(std::string("--b\n") + kPdfHead + "QUJD\n--b--\n");
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, other, ""), QX_ENTITY_OK);
    EXPECT_EQ(Lines(40, "ProcessEmbeddedAttachment> Unknown media type = <3>"), 1);
    EXPECT_TRUE(HandedParts().empty());
}

TEST_F(EmbeddedB64, TheFileAttributeLimitKeepsValuesUpTo10240Megabytes)
{
    // Values from 1 to 10240 are multiplied by 1048576, and the largest result needs more than 32
    // bits. Anything outside falls back to 0x80000000, that is 2048 megabytes; the row for 2048
    // gives the same number by plain multiplication.
    const std::pair<int, int64_t> rows[] = {{100, 104857600LL},    {10240, 0x280000000LL}, {0, 0x80000000LL},
                                            {-5, 0x80000000LL},    {10241, 0x80000000LL}, {2048, 0x80000000LL},
                                            {1, 1048576LL},        {INT32_MIN, 0x80000000LL}};
    for (const auto& [megabytes, bytes] : rows)
        EXPECT_EQ(FaSizeLimitOfMegabytes(megabytes), bytes) << megabytes;
}

TEST_F(EmbeddedB64, ThePassSetsTheMessageLimitAndFileAttributeOnlyForALargeMessage)
{
    ASSERT_TRUE(SetScanOptionOverride(nullptr, "DLP_MaxFAScanSize", "100", m.info->pScanSection->pScanOption));
    CMemoryMedia medium("", 0);
    // Set beforehand so that the first pass has something to clear. The medium is empty, so both
    // fields are set even when there is no part to process.
    m.info->m_bFileAttributeOnly = 1;
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, medium, ""), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_llFaSizeLimit, 104857600LL);
    EXPECT_EQ(m.info->m_bFileAttributeOnly, 0);

    qxDebugSet(true, 50);
    qxDebugCaptureStart();
    m.info->m_bLargeMessage = 1;
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 0, 3, {}, medium, ""), QX_ENTITY_OK);
    EXPECT_EQ(m.info->m_bFileAttributeOnly, 1);
    EXPECT_EQ(Lines(50, "ProcessEmbeddedAttachment> Too large size message, only match fa"), 1);
}

TEST_F(EmbeddedB64, ByDefaultEachPartGoesToAttachmentProcessing)
{
    // Takes out the recorder that SetUp installed, so the built-in processing runs. It leaves the
    // part's name and its 3 decoded bytes as size in the message state.
    SetAttachmentMediaProcessor(nullptr);
    const std::string text = std::string("--b\n") + kPdfHead + "QUJD\n--b--\n";
    CMemoryMedia medium(text.data(), text.size());
    EXPECT_EQ(dispatcher.ProcessEmbeddedAttachment(m.info, 1, 3, {}, medium, ""), QX_ENTITY_OK);
    EXPECT_EQ(std::string(m.info->m_strFileName.data), "x.pdf");
    EXPECT_EQ(m.info->m_uiEntitySize, 3u);
}

TEST_F(EmbeddedB64, AnExceptionOfAttachmentProcessingPassesOut)
{
    SetAttachmentMediaProcessor([](const CFilterDispatcher&, CClassifyInfo*, signed char, uint32_t,
                                   const QxHeaderList*, const CMediaBase&, const cString&, const cString&) -> int {
        QX_THROW(0x1307);
    });
    const std::string text = std::string("--b\n") + kPdfHead + "QUJD\n--b--\n";
    CMemoryMedia medium(text.data(), text.size());
    // Stays 0 if nothing is thrown, and the comparison after the catch then fails. Errors of the
    // reader become a result code, whereas those of attachment processing reach the caller as they
    // are: 0x1307 arrives as 0x81D11307.
    int code = 0;
    try {
        dispatcher.ProcessEmbeddedAttachment(m.info, 1, 3, {}, medium, "");
    } catch (const CQxError& e) {
        code = e.GetErrorCode();
    }
    EXPECT_EQ(code, static_cast<int>(0x81D11307u));
}

TEST_F(EmbeddedB64, TheBodyRoadScansEachEmbeddedPartThenTheBodyAsMailBody)
{
    ASSERT_TRUE(SetOptionByName("AllowScanEmbeddedBase64Attachment", "yes"));
    const std::string text =
        std::string("an offer\n--b\nContent-Type: text/plain; name=x.txt\nContent-Transfer-Encoding: base64\n\n"
                    "aW5uZXI=\n--b--\n");
    signed char flag = 0;
    EXPECT_EQ(dispatcher.ScanContentFromMemory(&optor, 1, nullptr, text.data(), text.size(), nullptr, nullptr, flag),
              QX_ENTITY_OK);
    ASSERT_EQ(HandedParts().size(), 1u);
    EXPECT_EQ(HandedParts()[0].bytes, "inner");
    EXPECT_EQ(HandedParts()[0].fileName, "x.txt");
    EXPECT_EQ(HandedParts()[0].isBody, 1);
    EXPECT_EQ(HandedParts()[0].scanParts, 3u);
    // The recorder has overwritten the entity name with "x.txt" by now. The event still carries
    // the name of the mail body, so the name was restored before the body itself was scanned.
    EXPECT_EQ(EventNames(), (std::vector<std::string>{"MAILBODY:CONTENT"}));
    EXPECT_EQ(m.info->m_uiEntitySize, 0u);

    // A file body: the text the road read, whole.
    HandedParts().clear();
    const std::string path = folder + "/body.txt";
    // The explicit length 1 is needed, as "\0" alone would make an empty string. The zero byte in
    // front would hide the whole section if a file's text ended at it.
    qxtest_WriteFile(path, std::string("\0", 1) + text);
    EXPECT_EQ(dispatcher.ScanContentFromFile(&optor, 1, nullptr, path.c_str(), nullptr, flag), QX_ENTITY_OK);
    ASSERT_EQ(HandedParts().size(), 1u);
    EXPECT_EQ(HandedParts()[0].bytes, "inner");

    // Off: nothing is looked for.
    HandedParts().clear();
    ASSERT_TRUE(SetOptionByName("AllowScanEmbeddedBase64Attachment", "no"));
    EXPECT_EQ(dispatcher.ScanContentFromMemory(&optor, 1, nullptr, text.data(), text.size(), nullptr, nullptr, flag),
              QX_ENTITY_OK);
    EXPECT_TRUE(HandedParts().empty());
}

}  // namespace
