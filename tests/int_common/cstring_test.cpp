/*
 * Pins down the buffer rules and text operations of cString. A text lives in an inline buffer
 * until it needs more than 511 bytes, then in a heap block sized in multiples of 511; length
 * counts bytes, and a NUL closes the data. Many cases target the moments when those rules meet:
 * growth, moves, and sources that point into the string being changed. The formatting cases check
 * the length estimate first and then compare Format with vsnprintf on the same arguments.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "int_common/src/QxError.h"
#include "int_common/src/qxString.h"

namespace {

// Copies by length, so bytes after an embedded NUL take part in the comparison; EXPECT_STREQ would
// stop at the first one.
std::string bytes(const cString& s)
{
    return std::string(s.data, static_cast<size_t>(s.length));
}

TEST(CString, InlineUntil510ThenBlocksOf511)
{
    struct Case {
        size_t n;
        int32_t capacity;
        bool heap;
    } cases[] = {{0, 511, false}, {510, 511, false}, {511, 1022, true}, {1021, 1022, true}, {1022, 1533, true}};
    // Capacity includes the NUL: 510 characters need 511 bytes and stay inline, while 511 need 512
    // and take two blocks, 1022.
    for (const Case& c : cases) {
        std::string text(c.n, 'x');
        cString s(text.c_str());
        EXPECT_EQ(s.capacity, c.capacity) << c.n;
        EXPECT_EQ(s.isHeap != 0, c.heap) << c.n;
        EXPECT_EQ(s.length, static_cast<int32_t>(c.n));
        EXPECT_EQ(s.data[s.length], '\0');
    }
    // 1021 characters and the NUL fill two blocks exactly, so one more character forces the third.
    cString grow(std::string(1021, 'y').c_str());
    grow += 'z';
    EXPECT_EQ(grow.capacity, 1533);
    EXPECT_EQ(grow.length, 1022);
}

TEST(CString, ShorterAssignmentKeepsTheHeapBlock)
{
    cString s(std::string(2000, 'a').c_str());
    int32_t cap = s.capacity;
    s = "short";
    EXPECT_EQ(s.capacity, cap);
    EXPECT_TRUE(s.isHeap);
    EXPECT_STREQ(s.data, "short");
}

TEST(CString, CopiesKeepEmbeddedNulBytes)
{
    cString src;
    src.Assign("ab\0de", 5);
    cString copied(src);
    EXPECT_EQ(bytes(copied), std::string("ab\0de", 5));
    cString assigned;
    assigned = src;
    EXPECT_EQ(bytes(assigned), std::string("ab\0de", 5));
    cString moved(std::move(copied));
    EXPECT_EQ(bytes(moved), std::string("ab\0de", 5));
    cString sum = src + "x";
    EXPECT_EQ(bytes(sum), std::string("ab\0dex", 6));
    EXPECT_EQ(bytes(src.Mid(1, 3)), std::string("b\0d", 3));
}

TEST(CString, MoveOfAHeapStringTakesItsBlock)
{
    cString a(std::string(3000, 'q').c_str());
    const char* block = a.data;
    cString b(std::move(a));
    EXPECT_EQ(b.data, block);
    EXPECT_EQ(a.length, 0);
    // The moved-from string must point back at its own inline buffer; keeping the old pointer
    // would leave two owners of one block.
    EXPECT_EQ(a.data, a.buf);
    cString c;
    c = std::move(b);
    EXPECT_EQ(c.data, block);
    EXPECT_EQ(c.length, 3000);
}

TEST(CString, AppendingToItselfAcrossAReallocation)
{
    cString s(std::string(400, 'a').c_str());
    s += s;  // crosses the inline limit
    EXPECT_EQ(bytes(s), std::string(800, 'a'));
    s += s.data + 700;  // a pointer into the string that moves
    EXPECT_EQ(s.length, 900);
    // Source and target overlap here: the text slides down by 3, so 900 characters become 897.
    s = s.data + 3;
    EXPECT_EQ(s.length, 897);
    cString r("abc");
    // The inserted text is the string itself and has to be read before it is altered: a, then abc,
    // then c.
    r.Replace(1, 1, r);
    EXPECT_STREQ(r.data, "aabcc");
}

TEST(CString, NullTextsAreEmpty)
{
    cString s(static_cast<const char*>(nullptr));
    EXPECT_EQ(s.length, 0);
    s = "x";
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.length, 0);
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(s.length, 0);
    EXPECT_EQ(s.FindOneOf(nullptr, 0), -1);
    EXPECT_EQ(s.ReverseFindOneOf(nullptr, -1), -1);
}

TEST(CString, Search)
{
    cString s("axbx");
    // ReverseFind takes the last match in the whole string and then holds it against the limit, so
    // the x at 1 is not reported. ReverseFindOneOf below differs: with limit 2 in "a b c" it
    // passes over the blank at 3 and returns 1.
    EXPECT_EQ(s.ReverseFind('x', 2), -1);  // the last x lies past the limit
    EXPECT_EQ(s.ReverseFind('x', -1), 3);
    EXPECT_EQ(s.ReverseFind('x', 3), 3);
    EXPECT_EQ(s.ReverseFind('q', -1), -1);
    EXPECT_EQ(s.Find('x', 0), 1);
    EXPECT_EQ(s.Find('x', 2), 3);
    EXPECT_EQ(s.Find("bx", 0), 2);
    EXPECT_EQ(s.Find(cString("xb"), 0), 1);
    EXPECT_EQ(s.Find("zz", 0), -1);
    EXPECT_EQ(s.FindOneOf("bx", 2), 2);
    EXPECT_EQ(s.FindOneOf("bx", -1), -1);

    const char* blanks = " \t\r\n";
    EXPECT_EQ(cString(" abc").ReverseFindOneOf(blanks, -1), 0);
    EXPECT_EQ(cString("abc").ReverseFindOneOf(blanks, -1), -1);
    EXPECT_EQ(cString("a b c").ReverseFindOneOf(blanks, 2), 1);
    EXPECT_EQ(cString("a b c").ReverseFindOneOf(blanks, 99), 3);
}

TEST(CString, Editing)
{
    struct Case {
        const char* in;
        int pos, count;
        const char* mid;
        const char* deleted;
    } cases[] = {
        {"abcdef", 2, -1, "cdef", "ab"},
        {"abcdef", 4, 10, "ef", "abcd"},
        {"abcdef", 6, 1, "", "abcdef"},
        {"abcdef", 1, 0, "", "abcdef"},
        {"abc", 1, -1, "bc", "a"},
        {"abc", 3, 1, "", "abc"},
        {"", 0, 1, "", ""},
    };
    // A count of -1, or one that runs past the end, means up to the end, so (4, 10) on abcdef
    // takes ef. Mid leaves the string as it was, which lets Delete run on the same object.
    for (const Case& c : cases) {
        cString s(c.in);
        EXPECT_STREQ(s.Mid(c.pos, c.count).data, c.mid) << c.in << " " << c.pos << " " << c.count;
        EXPECT_STREQ(s.Delete(c.pos, c.count).data, c.deleted) << c.in << " " << c.pos << " " << c.count;
    }
    cString r("hello world");
    r.Replace(6, 5, cString(std::string(1000, 'w')));
    EXPECT_EQ(r.length, 1006);
    EXPECT_STREQ(r.Mid(0, 7).data, "hello w");
    r.Replace(0, -1, cString("x"));
    EXPECT_STREQ(r.data, "x");
}

TEST(CString, CaseIsAsciiOnly)
{
    cString s("aZ\x80\xe9\xff");
    s.MakeUpper();
    EXPECT_EQ(bytes(s), "AZ\x80\xe9\xff");
    s.MakeLower();
    EXPECT_EQ(bytes(s), "az\x80\xe9\xff");
}

TEST(CString, Trimming)
{
    cString a(" x y");
    a.TrimLeft("x");
    EXPECT_STREQ(a.data, " y");  // blanks first, then the extra set: one pass each
    cString b("ab \r\n");
    b.TrimRight();
    EXPECT_STREQ(b.data, "ab");
    EXPECT_EQ(b.length, 2);
    cString empty;
    empty.TrimRight("x");
    EXPECT_EQ(empty.length, 0);
    cString c("xx--xx");
    // The flag selects the end: true trims the right, false the left.
    c.Trim("x", true);
    EXPECT_STREQ(c.data, "xx--");
    c.Trim("x", false);
    EXPECT_STREQ(c.data, "--");
    EXPECT_EQ(c.length, 2);
}

TEST(CString, GetBufferGrowsOnlyWhenNeeded)
{
    cString s("abc");
    // A fill of 0 leaves the length alone; the 'z' fill below raises it to the requested 520.
    s.GetBuffer(100, 0);
    EXPECT_EQ(s.capacity, 511);
    EXPECT_EQ(s.length, 3);
    s.GetBuffer(600, 0);
    EXPECT_EQ(s.capacity, 1022);
    EXPECT_EQ(s.length, 3);
    EXPECT_STREQ(s.data, "abc");
    cString f("ab");
    f.GetBuffer(520, 'z');
    EXPECT_EQ(f.length, 520);
}

TEST(CString, ToLongMirrorsA32BitLong)
{
    // Values beyond 32 bits stop at the nearest limit, and text that does not start with a number
    // gives 0.
    struct Case {
        const char* text;
        int32_t value;
    } cases[] = {{"42", 42}, {"  -17x", -17}, {"+8", 8}, {"abc", 0}, {"", 0},
                 {"2147483647", 2147483647}, {"2147483648", 2147483647}, {"-99999999999", INT32_MIN}};
    for (const Case& c : cases)
        EXPECT_EQ(cString(c.text).ToLong(), c.value) << c.text;
}

int64_t estimate(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    int64_t n = cString::EstimateFormatLength(format, ap);
    va_end(ap);
    return n;
}

TEST(CString, FormatEstimate)
{
    // The estimate may exceed the real length: %d of 1 counts 32. A null text counts as the 6
    // characters of "(null)", width and precision add up for the hex number (40 + 10 = 50), and #
    // adds 2 to the plain 32.
    EXPECT_EQ(estimate("%s", static_cast<const char*>(nullptr)), 6);
    EXPECT_EQ(estimate("%5.2s", "abcdef"), 5);
    EXPECT_EQ(estimate("%.2s", "abcdef"), 2);
    EXPECT_EQ(estimate("ab%%c"), 4);
    EXPECT_EQ(estimate("%d", 1), 32);
    EXPECT_EQ(estimate("%40.10x", 1), 50);
    EXPECT_EQ(estimate("%lld", 1LL), 64);
    EXPECT_EQ(estimate("%f", 1.0), 128);
    EXPECT_EQ(estimate("%#x", 1), 34);
    EXPECT_EQ(estimate("%*s", 9, "ab"), 9);
    EXPECT_EQ(estimate("%c", 'a'), 2);
    EXPECT_EQ(estimate("%s", ""), 1);
    EXPECT_EQ(estimate("%n", static_cast<int*>(nullptr)), 0);
}

std::string reference(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    va_list again;
    va_copy(again, ap);
    // Measuring consumes ap, so the second pass needs its own copy; the extra byte given to it is
    // the string's terminator.
    int n = std::vsnprintf(nullptr, 0, format, ap);
    std::string out(static_cast<size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    va_end(ap);
    return out;
}

TEST(CString, FormatEqualsSnprintf)
{
    cString s;
    std::string big(3000, 'b');
// The arguments are expanded twice, once for Format and once for reference, so they must not have
// side effects.
#define CHECK_FORMAT(...)                                    \
    do {                                                     \
        ASSERT_EQ(s.Format(__VA_ARGS__), 0);                 \
        EXPECT_EQ(bytes(s), reference(__VA_ARGS__)) << #__VA_ARGS__; \
    } while (0)
    CHECK_FORMAT("\"%s\"", "abc");
    CHECK_FORMAT("%100lld|", 12345LL);
    // This prints 301 digits, a point and 6 decimals, 308 characters, far beyond the 128 estimated
    // for 1.0.
    CHECK_FORMAT("%f", 1e300);
    CHECK_FORMAT("%.300e", 1.5);
    CHECK_FORMAT("%s-%s", big.c_str(), big.c_str());
    CHECK_FORMAT("%08x %-6d|%+d %lu %p", 0xabcu, -12, 7, 123456789UL, static_cast<void*>(&s));
    CHECK_FORMAT("%c%c%5c", 'x', 'y', 'z');
    CHECK_FORMAT("%200s", "r");
    CHECK_FORMAT("%%d %s", "pct");
    CHECK_FORMAT("%s", "");
#undef CHECK_FORMAT
}

// The estimate takes each argument as glibc reads it: a prefix or a
// conversion it skipped would shift the arguments after it, and a later "%s"
// would then read a number as a text.
TEST(CString, FormatWithTheLinuxSizePrefixes)
{
    cString s;
#define CHECK_FORMAT(...)                                    \
    do {                                                     \
        ASSERT_EQ(s.Format(__VA_ARGS__), 0);                 \
        EXPECT_EQ(bytes(s), reference(__VA_ARGS__)) << #__VA_ARGS__; \
    } while (0)
    CHECK_FORMAT("%zu %s", static_cast<size_t>(5), "z");
    CHECK_FORMAT("%zd %s", static_cast<ssize_t>(-5), "z");
    CHECK_FORMAT("%jd %s", static_cast<intmax_t>(7), "j");
    CHECK_FORMAT("%td %s", static_cast<ptrdiff_t>(9), "t");
    // hh narrows the int to a signed char, so 300 prints as 44, yet a whole int is still taken
    // from the arguments.
    CHECK_FORMAT("%hhd %s", 300, "hh");
    CHECK_FORMAT("%a %s", 1.5, "a");
    CHECK_FORMAT("%Lf %s", 2.5L, "L");
#undef CHECK_FORMAT
}

TEST(CString, FormatOfItsOwnText)
{
    cString s(std::string(600, 'k').c_str());
    // Both arguments point into the string being written. The result has 1204 characters and
    // cannot fit the 1022 bytes held, so the old block must stay alive until the new text is
    // built.
    ASSERT_EQ(s.Format("[%s][%s]", s.data, s.data), 0);
    EXPECT_EQ(bytes(s), "[" + std::string(600, 'k') + "][" + std::string(600, 'k') + "]");
}

TEST(CString, OversizedBlocksThrowOutOfMemory)
{
    cString s("x");
    try {
        // Rounding INT32_MAX up to a multiple of 511 passes the 32-bit range, so the request has
        // to fail, and the string must keep its old text.
        s.GetBuffer(INT32_MAX, 0);
        FAIL() << "no throw";
    } catch (const CQxError& e) {
        EXPECT_EQ(static_cast<uint32_t>(e.GetErrorCode()), 0x81D10005u);
        EXPECT_STREQ(e.GetFile(), "/qxString.cpp");
    }
    EXPECT_STREQ(s.data, "x");
}

TEST(CString, Concatenation)
{
    cString a("ab");
    cString b = "x" + a;
    EXPECT_STREQ(b.data, "xab");
    cString c = a + "cd";
    EXPECT_STREQ(c.data, "abcd");
    a += 'c';
    a += cString("de");
    EXPECT_STREQ(a.data, "abcde");
    cString fromStd(std::string("st\0d", 4));
    EXPECT_EQ(fromStd.length, 2);  // a standard string is read to its first NUL
    cString part;
    part.Assign(cString("abcdef"), 2, -1);
    EXPECT_STREQ(part.data, "cdef");
    part.Assign(cString("abcdef"), 1, 2);
    EXPECT_STREQ(part.data, "bc");
}

}  // namespace
