// The text-only post-extract callback: a piece per member named after the
// service's input, members judged one nested call at a time, the depth
// limit, and the XML form of members.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dispatch/EntityScan.h"
#include "dispatch/ExtractTextService.h"
#include "filetype/FileTypeTable.h"
#include "platform/qxdebug/qxDebug.h"
#include "support/extract_support.h"
#include "support/hf_section_support.h"
#include "support/test_archives.h"

namespace {

class ExtractTextOnly : public QxExtractHost {
protected:
    int Extract(const std::string& name, const std::string& path, std::vector<QxTestPiece>& out,
                tagQxData* section = nullptr)
    {
        const std::string bytes = qxtest_ReadFile(path);
        QxTextPieces pieces;
        int fileType = 0;
        const int code = extractTextFromMemory(name.c_str(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                               bytes.size(), &fileType, 0, pieces, section, nullptr);
        out = Take(pieces);
        return code;
    }
    std::vector<std::string> Lines(const std::string& text) const
    {
        std::vector<std::string> out;
        size_t at = 0;
        while (at < text.size()) {
            const size_t end = text.find('\n', at);
            out.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

// The members zipinfo lists, each archive replaced by its own members, all
// named after the input: b.zip's c.txt is a.zip(c.txt).
TEST_F(ExtractTextOnly, PiecesAreTheMembersZipinfoLists)
{
    if (!qxtest_HaveTool("zipinfo") || !qxtest_HaveTool("unzip"))
        GTEST_SKIP() << "zipinfo or unzip missing";
    Tool("unzip -p a.zip b.zip > b.zip");
    std::vector<std::string> want;
    for (const std::string& member : Lines(Tool("zipinfo -1 a.zip"))) {
        if (member == "b.zip") {
            for (const std::string& inner : Lines(Tool("zipinfo -1 b.zip")))
                want.push_back("a.zip(" + inner + ")");
        } else {
            want.push_back("a.zip(" + member + ")");
        }
    }
    std::vector<QxTestPiece> pieces;
    EXPECT_EQ(Extract("a.zip", Path("a.zip"), pieces), QX_OK);
    EXPECT_EQ(Names(pieces), want);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[3].second, "see text\n");

    Set("DLP_EnableBackSlashPath", "yes");
    EXPECT_EQ(Extract("a.zip", Path("a.zip"), pieces), QX_OK);
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[3].first, "a.zip\\c.txt");
}

// A member named notes.log is text by its extension; wrapped, it names the
// text row.
TEST_F(ExtractTextOnly, LogMemberIsWrappedWithTheTextRow)
{
    Set("ExtractAsXml", "yes");
    std::vector<QxTestPiece> pieces;
    EXPECT_EQ(Extract("a.zip", Path("a.zip"), pieces), QX_OK);
    ASSERT_EQ(pieces.size(), 4u);
    const SFileTypeInfo* row = GetFileTypeInfo(FindFileTypeIndex(18, -1));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(pieces[1].second,
              std::string("<File Name=\"a.zip(notes.log)\" FileType=\"") + row->pszTypeName + "\">\nlog line\n\n</File>");
}

// enc.zip's password is charged to enc.zip alone: plain.zip's walk starts
// with clear marks, and the whole walk still reports the password.
TEST_F(ExtractTextOnly, MarksAreJudgedPerNestedArchive)
{
    const std::string enc = Path("enc.zip"), plain = Path("plain.zip"), mixed = Path("mixed.zip");
    ASSERT_TRUE(qxtest_MakeArchive("zip-P", enc, {{"s.txt", "hidden\n"}}));
    ASSERT_TRUE(qxtest_MakeArchive("zip", plain, {{"t.txt", "open text\n"}}));
    ASSERT_TRUE(qxtest_MakeArchive("zip", mixed, {{"enc.zip", qxtest_ReadFile(enc)}, {"plain.zip", qxtest_ReadFile(plain)}}));
    qxDebugCaptureStart();
    qxDebugSet(true, 80);
    std::vector<QxTestPiece> pieces;
    const int code = Extract("mixed.zip", mixed, pieces);
    int kept = 0;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        kept += line.text.find("Keep extract when encounter 0x81d11315") != std::string::npos;
    qxDebugCaptureStop();
    qxDebugSet(false, 0);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D11315u);
    EXPECT_EQ(pieces, (std::vector<QxTestPiece>{{"mixed.zip(t.txt)", "open text\n"}}));
    EXPECT_EQ(kept, 1) << "only enc.zip's call is charged with the password";
}

// A piece that cannot be copied for lack of memory fails the walk rather
// than vanishing from a successful result.
TEST_F(ExtractTextOnly, PieceWithoutMemoryFailsTheWalk)
{
    // x.txt's text, "ex text\n", and its terminator.
    DispatchAllocSeam().SetFault([](size_t bytes) { return bytes == 9; });
    std::vector<QxTestPiece> pieces;
    const int code = Extract("a.zip", Path("a.zip"), pieces);
    DispatchAllocSeam().SetFault(nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D10005u);
    EXPECT_TRUE(pieces.empty());
}

// A nested archive at the section's depth limit ends the walk with
// 0x81D11314, keeping what came before, unless the depth error is ignored.
TEST_F(ExtractTextOnly, NestedArchiveAtTheDepthLimit)
{
    tagQxData* option = NewOption();
    AddKeywords(option, {"alpha"});
    int code = 0;
    kvqx_hf_setCstGlobalInfo4SaaS(&code, option, "MaxDeComposeDepth", "1");
    ASSERT_EQ(code, 0);
    Section section{Variant::SaaS};
    ASSERT_TRUE(section.Open(&code, option));
    std::vector<QxTestPiece> pieces;
    EXPECT_EQ(static_cast<uint32_t>(Extract("a.zip", Path("a.zip"), pieces, section.record)), 0x81D11314u);
    EXPECT_EQ(Names(pieces), (std::vector<std::string>{"a.zip(x.txt)", "a.zip(notes.log)", "a.zip(d/e.txt)"}));
    Set("IgnoreDecompressDepthError", "yes");
    EXPECT_EQ(Extract("a.zip", Path("a.zip"), pieces, section.record), QX_OK);
    EXPECT_EQ(pieces.size(), 3u);
    section.Close(&code);
    kvqx_hf_freeScanOption(&code, option);
}

}  // namespace
