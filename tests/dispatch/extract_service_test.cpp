// The extraction service over files and memory blocks: plain text, documents
// against outside converters, the result codes, and a reader failure inside
// the engine's callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dispatch/EntityScan.h"
#include "dispatch/ExtractTextService.h"
#include "filetype/FileTypeTable.h"
#include "support/extract_support.h"
#include "support/standins.h"

namespace {

using ExtractService = QxExtractHost;

struct Extracted {
    int code = 0;
    int fileType = 0;
    uint32_t category = 0xFFFFFFFF;
    std::vector<QxTestPiece> pieces;
};

Extracted FromFile(const std::string& path)
{
    Extracted x;
    QxTextPieces pieces;
    x.code = extractTextFromFile(path.c_str(), &x.fileType, 0, pieces, nullptr, &x.category);
    x.pieces = QxExtractHost::Take(pieces);
    return x;
}

Extracted FromMemory(const char* name, const std::string& bytes)
{
    Extracted x;
    QxTextPieces pieces;
    x.code = extractTextFromMemory(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &x.fileType, 0,
                                   pieces, nullptr, &x.category);
    x.pieces = QxExtractHost::Take(pieces);
    return x;
}

TEST_F(ExtractService, PlainTextGivesAPieceOnlyWhenAsked)
{
    const std::string path = Path("bom.txt");
    Extracted x = FromFile(path);
    EXPECT_EQ(x.code, QX_OK);
    EXPECT_EQ(x.fileType, 18);
    EXPECT_NE(x.category, 0u);
    EXPECT_TRUE(x.pieces.empty());

    Set("EnableExtractPlainText", "yes");
    x = FromFile(path);
    EXPECT_EQ(x.code, QX_OK);
    // The UTF-8 byte-order mark is not part of the text nor of its length.
    EXPECT_EQ(x.pieces, (std::vector<QxTestPiece>{{path, "after the mark\n"}}));
}

TEST_F(ExtractService, Utf16TextEqualsIconv)
{
    Set("EnableExtractPlainText", "yes");
    const Extracted x = FromFile(Path("u16.txt"));
    EXPECT_EQ(x.code, QX_OK);
    ASSERT_EQ(x.pieces.size(), 1u);
    EXPECT_EQ(x.pieces[0].second, Tool("iconv -f UTF-16 -t UTF-8 u16.txt"));
}

TEST_F(ExtractService, DocxWordsEqualDocx2txt)
{
    const Extracted x = FromFile(Path("report.docx"));
    EXPECT_EQ(x.code, QX_OK);
    EXPECT_EQ(x.fileType, 4045);  // the Office 2007 row
    ASSERT_EQ(x.pieces.size(), 1u);
    EXPECT_EQ(x.pieces[0].first, Path("report.docx"));
    if (!qxtest_HaveTool("docx2txt"))
        GTEST_SKIP() << "docx2txt missing";
    EXPECT_EQ(Words(x.pieces[0].second), Words(Tool("docx2txt report.docx -")));
}

TEST_F(ExtractService, PdfEqualsPdftotext)
{
    const Extracted x = FromFile(Path("one.pdf"));
    EXPECT_EQ(x.code, QX_OK);
    ASSERT_EQ(x.pieces.size(), 1u);
    if (!qxtest_HaveTool("pdftotext"))
        GTEST_SKIP() << "pdftotext missing";
    EXPECT_EQ(Folded(x.pieces[0].second), Folded(Tool("pdftotext one.pdf -")));
}

TEST_F(ExtractService, MemoryInputChecks)
{
    QxTextPieces pieces;
    int fileType = 0;
    const uint8_t byte = 'x';
    EXPECT_EQ(extractTextFromMemory("a.txt", nullptr, 1, &fileType, 0, pieces, nullptr, nullptr), int(0x81D10008u));
    EXPECT_EQ(extractTextFromMemory(nullptr, &byte, 1, &fileType, 0, pieces, nullptr, nullptr), int(0x81D10008u));
    EXPECT_EQ(extractTextFromFile(nullptr, &fileType, 0, pieces, nullptr, nullptr), int(0x81D10008u));
    // A missing file is not an empty one.
    EXPECT_EQ(extractTextFromFile(Path("missing.doc").c_str(), &fileType, 0, pieces, nullptr, nullptr),
              int(0x81D10018u));
    // An empty block is still looked at.
    const Extracted x = FromMemory("empty.bin", "");
    EXPECT_GE(x.code, 0);
    EXPECT_TRUE(x.pieces.empty());
}

TEST_F(ExtractService, MemoryDocumentAsXml)
{
    Set("ExtractAsXml", "yes");
    const Extracted x = FromMemory("report.docx", qxtest_ReadFile(Path("report.docx")));
    EXPECT_EQ(x.code, QX_OK);
    ASSERT_EQ(x.pieces.size(), 1u);
    // A row with a subtype: two blanks after File; the engine's XML nested.
    const std::string head = "<File  Name=\"report.docx\" FileType=\"ZQDT_OFFICE12\" "
                             "FileSubType=\"ZQDT_OFFICE12_WORD\">\n<";
    EXPECT_EQ(x.pieces[0].second.substr(0, head.size()), head);
    EXPECT_EQ(x.pieces[0].second.substr(x.pieces[0].second.size() - 8), "\n</File>");
    qxtest_WriteFile(Path("piece.xml"), x.pieces[0].second);
    Tool("xmllint --noout piece.xml");
}

// A file named .html that no engine types, starting with a UTF-16 mark, is
// taken as the first text row and extracted; without the mark it gives
// nothing.
TEST_F(ExtractService, UntypedHtmlWithAUtf16MarkIsExtracted)
{
    QxTestHold zqapi(qxtest_ZqapiLibrary());
    auto force = zqapi.Function<void (*)(const char*, int, int, int)>("zqstub_ForceType");
    force("page.html", 0x1234, 0x1234, 0);
    force("bare.html", 0x1234, 0x1234, 0);
    std::u16string html = u"\uFEFF<html><body>hi there</body></html>";
    qxtest_WriteFile(Path("page.html"), std::string(reinterpret_cast<const char*>(html.data()), html.size() * 2));
    qxtest_WriteFile(Path("bare.html"), "<html><body>hi there</body></html>");
    const Extracted marked = FromFile(Path("page.html"));
    const Extracted plain = FromFile(Path("bare.html"));
    force(nullptr, 0, 0, 0);
    EXPECT_EQ(marked.code, QX_OK);
    EXPECT_EQ(marked.fileType, FileTypeTable[14].usType);
    ASSERT_EQ(marked.pieces.size(), 1u);
    EXPECT_NE(marked.pieces[0].second.find("hi there"), std::string::npos) << marked.pieces[0].second;
    EXPECT_EQ(plain.fileType, -2);
    EXPECT_TRUE(plain.pieces.empty());
}

// A reader failure other than a missing file inside a callback ends the walk
// there with its code; nothing unwinds through the engine and the pieces
// made before stay.
TEST_F(ExtractService, ReaderFailureInsideTheWalkIsCaughtAtTheCallback)
{
    Set("EnableTextExtractRamOutput", "no");
    SetFileReaderFactoryForTest([](const char*) -> std::unique_ptr<CFileReadBuffer> {
        throw std::runtime_error("device gone");
    });
    QxTextPieces pieces;
    int fileType = 0;
    const std::string bytes = qxtest_ReadFile(Path("names.zip"));
    const int code = extractTextFromMemory("names.zip", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(),
                                           &fileType, 0, pieces, nullptr, nullptr);
    SetFileReaderFactoryForTest(nullptr);
    EXPECT_EQ(static_cast<uint32_t>(code), 0x81D1130Du);
    EXPECT_EQ(Names(Take(pieces)), (std::vector<std::string>{"names.zip(a&b\"<c>.txt)"}));
}

}  // namespace
