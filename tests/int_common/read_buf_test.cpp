/*
 * Tests the readers over memory and files and the writer into a fixed memory block. The line
 * readers differ on purpose: the memory reader drops the line feed and keeps the rest, the text
 * file reader keeps the line end and also breaks at NUL, and CFileReadBuffer trims blanks on the
 * right. Seeking, short reads and refused writes are checked through the returned counts, Eof and
 * the raw cursor.
 */
#include "int_common/src/ReadBuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/ini_support.h"
#include "support/qx_tool.h"
#include "support/case_names.h"

namespace {

std::string str(const cString& s)
{
    // Built from the length, so NUL bytes inside the text survive the comparison.
    return std::string(s.data, static_cast<size_t>(s.length));
}

std::string writeFile(const std::string& dir, const std::string& name, const std::string& bytes)
{
    std::string path = dir + "/" + name;
    qxtest_WriteFile(path, bytes);
    return path;
}

// Works with the different readers because they share the ReadLine shape: true with a line, false
// at the end. The failing call must also leave the line empty.
template <class Reader>
std::vector<std::string> allLines(Reader& r)
{
    std::vector<std::string> lines;
    cString line;
    while (r.ReadLine(line))
        lines.push_back(str(line));
    EXPECT_EQ(line.length, 0);
    return lines;
}

using Lines = std::vector<std::string>;

struct LineCase {
    std::string bytes;
    Lines lines;
};

void PrintTo(const LineCase& c, std::ostream* os)
{
    *os << testing::PrintToString(c.bytes);
}

class MemReadLine : public testing::TestWithParam<LineCase> {};

TEST_P(MemReadLine, SplitsAtLineFeedOnly)
{
    const std::string& bytes = GetParam().bytes;
    CMemReadBuffer r(bytes.data(), static_cast<uint32_t>(bytes.size()));
    EXPECT_EQ(allLines(r), GetParam().lines);
    EXPECT_TRUE(r.Eof());
}

using namespace std::string_literals;

// A closing line feed ends the last line and doesn't start another, so "\n\n" gives two empty
// lines, not three. Rows with NUL bytes need the s suffix, because a plain literal would be cut at
// the first NUL.
INSTANTIATE_TEST_SUITE_P(Table, MemReadLine,
                         testing::Values(LineCase{"a\r\nb", {"a\r", "b"}}, LineCase{"a\n", {"a"}},
                                         LineCase{"", {}}, LineCase{"\n\n", {"", ""}},
                                         LineCase{"a\0b\nc\0"s, {"a\0b"s, "c\0"s}},
                                         LineCase{"x \t\r\n", {"x \t\r"}}), QxCaseNames());

class FileReadLine : public testing::TestWithParam<LineCase> {};

// The text reader: every line with its own line end, NUL bytes end a line.
TEST_P(FileReadLine, TextReaderKeepsLineEnds)
{
    std::string dir = qxtest_ScratchDir("read_buf_text");
    f_read_text_file f(writeFile(dir, "t.txt", GetParam().bytes).c_str());
    EXPECT_EQ(allLines(f), GetParam().lines);
}

std::string run(char c, size_t n)
{
    return std::string(n, c);
}

// Lines longer than a piece must come back joined, as with 2046 + 1 characters. A NUL is dropped
// and ends its line: "ab\0cd\nef" gives "ab", "cd\n", "ef", and two leading NULs give two empty
// lines.
INSTANTIATE_TEST_SUITE_P(
    Table, FileReadLine,
    testing::Values(LineCase{"a \t\r\nb", {"a \t\r\n", "b"}}, LineCase{"", {}}, LineCase{"\n", {"\n"}},
                    LineCase{run('x', 3000) + "\n" + "y", {run('x', 3000) + "\n", "y"}},
                    // Piece boundaries: 1022 + LF fills one piece, 1023 + LF needs a second.
                    LineCase{run('a', 1022) + "\n" + "b\n", {run('a', 1022) + "\n", "b\n"}},
                    LineCase{run('a', 1023) + "\n" + "b\n", {run('a', 1023) + "\n", "b\n"}},
                    LineCase{run('a', 1023), {run('a', 1023)}},
                    LineCase{run('a', 2046) + "b", {run('a', 2046) + "b"}},
                    LineCase{"ab\0cd\nef"s, {"ab", "cd\n", "ef"}},
                    LineCase{"ab\0"s, {"ab"}},
                    LineCase{"\0\0\n"s, {"", "", "\n"}},
                    LineCase{run('a', 1000) + "\0"s + run('b', 100), {run('a', 1000), run('b', 100)}}), QxCaseNames());

TEST(FileReadBuffer, LinesComeBackTrimmedOnTheRight)
{
    std::string dir = qxtest_ScratchDir("read_buf_trim");
    // Covers a leading blank that must stay, a long line, a line holding only a tab, which becomes
    // empty, and trailing blanks with no line end.
    std::string bytes = " a \t\r\n" + run('z', 3000) + "\r\n\t\n" + "last  ";
    CFileReadBuffer r(writeFile(dir, "t.txt", bytes).c_str());
    EXPECT_EQ(allLines(r), (Lines{" a", run('z', 3000), "", "last"}));
}

TEST(FileReadBuffer, MissingFileThrows)
{
    std::string dir = qxtest_ScratchDir("read_buf_missing");
    std::string path = dir + "/none.txt";
    // A missing file, a directory and a null path must fail alike. The cast gives the list a
    // single element type; a bare nullptr would not compile here.
    for (const char* p : {path.c_str(), dir.c_str(), static_cast<const char*>(nullptr)}) {
        try {
            CFileReadBuffer r(p);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Open file error.");
        }
        EXPECT_THROW(f_read_text_file f(p), std::runtime_error);
    }
}

TEST(FileReadBuffer, SeekReadAndEof)
{
    std::string dir = qxtest_ScratchDir("read_buf_seek");
    // The literal is split after \0 because a digit directly behind it would be read as part of
    // the octal escape. The file holds 10 bytes.
    CFileReadBuffer r(writeFile(dir, "t.bin", "0123\0" "56789"s).c_str());
    EXPECT_EQ(r.Size(), 10u);
    cString out;
    EXPECT_EQ(r.Read(out, 6), 6u);
    EXPECT_EQ(str(out), "0123\0" "5"s);
    // Three bytes before the end is position 7, so the request for 100 bytes yields "789".
    r.Seek(-3, 1);
    EXPECT_EQ(r.ReadBinary(out, 100), 3u);
    EXPECT_EQ(str(out), "789");
    EXPECT_TRUE(r.Eof());
    r.Seek(2, 0);
    EXPECT_FALSE(r.Eof());
    // Other values of whence do nothing.
    r.Seek(0, 2);
    r.Seek(5, 7);
    // The two seeks above had no effect, so reading resumes at position 2.
    EXPECT_EQ(r.Read(out, 2), 2u);
    EXPECT_EQ(str(out), "23");
    EXPECT_EQ(r.Size(), 10u);
    EXPECT_EQ(r.Read(out, 0), 0u);
    EXPECT_EQ(out.length, 0);
}

struct SeekCase {
    int64_t offset;
    uint32_t whence;
    int64_t expected;  // from begin, starting at 4 of 10
};

void PrintTo(const SeekCase& c, std::ostream* os)
{
    *os << "Seek(" << c.offset << ", " << c.whence << ")";
}

class MemSeek : public testing::TestWithParam<SeekCase> {};

TEST_P(MemSeek, StaysInsideTheBlock)
{
    const char block[] = "0123456789";
    CMemReadBuffer r(block, 10);
    // The table's moves start from position 4 of 10.
    r.Seek(4, 0);
    ASSERT_EQ(r.cur, block + 4);
    r.Seek(GetParam().offset, GetParam().whence);
    EXPECT_EQ(r.cur - block, GetParam().expected);
}

// Whence 0 counts from the start and 1 from the end; other values count from the current position,
// so offset 3 with whence 7 gives 4 + 3 = 7, where the file reader ignores such values. Results
// are held within 0 to 10, and the INT64 rows demand that without the sum overflowing.
INSTANTIATE_TEST_SUITE_P(Table, MemSeek,
                         testing::Values(SeekCase{-2, 1, 8}, SeekCase{10, 1, 10}, SeekCase{3, 7, 7},
                                         SeekCase{0, 2, 4}, SeekCase{-1, 0, 0}, SeekCase{-11, 1, 0},
                                         SeekCase{-10, 1, 0}, SeekCase{100, 0, 10}, SeekCase{-5, 2, 0},
                                         SeekCase{6, 2, 10}, SeekCase{INT64_MIN, 2, 0},
                                         SeekCase{INT64_MAX, 2, 10}, SeekCase{INT64_MAX, 1, 10}), QxCaseNames());

TEST(MemReadBuffer, ReadTakesWhatIsLeft)
{
    const char block[] = "ab\0cd";
    CMemReadBuffer r(block, 5);
    EXPECT_EQ(r.Size(), 5u);
    cString out;
    EXPECT_EQ(r.Read(out, 4), 4u);
    EXPECT_EQ(str(out), "ab\0c"s);
    // Only one of the five bytes is left, so a short count is returned rather than a failure.
    EXPECT_EQ(r.Read(out, 4), 1u);
    EXPECT_EQ(str(out), "d");
    EXPECT_TRUE(r.Eof());
    EXPECT_EQ(r.Read(out, 4), 0u);
    EXPECT_EQ(out.length, 0);
}

TEST(MemWriteBuffer, KeepsOneByteFree)
{
    struct Case {
        uint32_t capacity;
        bool fits;
    };
    // "hello" with CR LF takes 7 bytes and one must stay free, so capacity 7 is refused and 8 is
    // just enough.
    for (Case c : {Case{7, false}, Case{8, true}}) {
        std::vector<char> block(c.capacity + 1, '\0');
        CMemWriteBuffer w(block.data(), c.capacity);
        EXPECT_EQ(w.WriteLine("hello", true), c.fits) << c.capacity;
        if (c.fits) {
            EXPECT_EQ(std::string(block.data(), 8), "hello\r\n"s + '\0');
            EXPECT_EQ(w.end - w.cur, 1);
            EXPECT_FALSE(w.WriteLine("x", false));
            // An empty text needs no space, so it succeeds even with just the reserved byte left.
            EXPECT_TRUE(w.WriteLine("", false));
        } else {
            // A refused write is not partial: neither the cursor nor the block changes.
            EXPECT_EQ(w.cur, block.data());
            EXPECT_EQ(block[0], '\0');
        }
    }
}

TEST(MemWriteBuffer, StopsCopyingAtNulAndZeroFills)
{
    // Filled with x so that a byte the writer didn't touch can be recognised.
    std::vector<char> block(16, 'x');
    CMemWriteBuffer w(block.data(), 16);
    cString text;
    text.Assign("ab\0cd", 5);
    ASSERT_TRUE(w.WriteLine(text, false));
    ASSERT_TRUE(w.WriteLine("ef", true));
    // The first text takes its full length of 5: "ab", then three zeros in place of the NUL and
    // "cd". Then "ef" with CR LF brings the total to 9, and the tenth byte is still x.
    EXPECT_EQ(std::string(block.data(), 10), "ab\0\0\0ef\r\nx"s);
    EXPECT_EQ(w.cur, block.data() + 9);
}

}  // namespace
