/*
 * Checks the conversions between UTF-8, UTF-16 and the OEM code page, and the file calls that take
 * UTF-8 paths. The conversions hand back malloc memory that the caller frees, or a null pointer
 * with -1 when the input is malformed. The path calls run in a scratch folder and report failures
 * through utf8_last_error, which gives errno for system failures and separate codes for refusals.
 * Directory names come back as UTF-16 and are narrowed again before they are compared.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <unistd.h>

#include "qev/src/qevUtf8Path.h"
#include "support/qx_tool.h"

namespace {

struct Conversion {
    const char* name;
    std::string utf8;
    std::u16string wide;
    int result;
};

void PrintTo(const Conversion& c, std::ostream* os)
{
    *os << c.name;
}

class Utf8ToWide : public testing::TestWithParam<Conversion> {};

TEST_P(Utf8ToWide, ConvertsOrRefuses)
{
    const Conversion& c = GetParam();
    char16_t* wide = reinterpret_cast<char16_t*>(&wide);  // must be reset
    ASSERT_EQ(convert_utf8_to_wchar(c.utf8.c_str(), &wide), c.result);
    if (c.result != 0) {
        EXPECT_EQ(wide, nullptr);
        return;
    }
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), c.wide);
    // Accepted rows must also survive the way back, byte for byte.
    char* back = nullptr;
    ASSERT_EQ(convert_wchar_to_utf8(wide, &back), 0);
    EXPECT_EQ(std::string(back), c.utf8);
    std::free(back);
    std::free(wide);
}

// The refused rows each break one UTF-8 rule. C0 AF spells a slash in two bytes instead of one, ED
// A0 80 would decode to the surrogate D800, and F4 90 80 80 gives 0x100000 + 0x10000 = 0x110000,
// one past the last code point 0x10FFFF.
INSTANTIATE_TEST_SUITE_P(
    Rows, Utf8ToWide,
    testing::Values(Conversion{"Empty", "", u"", 0}, Conversion{"Ascii", "dir/a.txt", u"dir/a.txt", 0},
                    Conversion{"TwoByte", "caf\xC3\xA9", u"caf\u00E9", 0},
                    Conversion{"ThreeByte", "\xE4\xB8\xAD", u"\u4E2D", 0},
                    Conversion{"FourBytePair", "\xF0\x9F\x98\x80", u"\U0001F600", 0},
                    Conversion{"Truncated", "a\xC3", u"", -1}, Conversion{"Overlong", "\xC0\xAF", u"", -1},
                    Conversion{"LoneSurrogate", "\xED\xA0\x80", u"", -1},
                    Conversion{"AboveUnicode", "\xF4\x90\x80\x80", u"", -1},
                    Conversion{"StrayContinuation", "\x80", u"", -1}),
    [](const testing::TestParamInfo<Conversion>& info) { return std::string(info.param.name); });

TEST(QevPaths, WideToUtf8RefusesLoneSurrogates)
{
    // A high surrogate at the end, a low one with nothing before it, and a high one followed by
    // another high one. The second literal is split because b would otherwise be read as a hex
    // digit.
    for (const char16_t* text : {u"a\xD800", u"\xDC00" u"b", u"\xD800\xD800"}) {
        char* out = nullptr;
        EXPECT_EQ(convert_wchar_to_utf8(text, &out), -1);
        EXPECT_EQ(out, nullptr);
    }
}

TEST(QevPaths, OemIsCodePage437)
{
    char16_t* wide = nullptr;
    ASSERT_EQ(convert_oem_to_wchar("a\x80\x9B\xE1\xFE", &wide), 0);
    EXPECT_EQ(std::u16string(wide), u"a\u00C7\u00A2\u00DF\u25A0");
    std::free(wide);
}

class QevPathWrappers : public testing::Test {
protected:
    void SetUp() override { dir = qxtest_ScratchDir("qev_paths"); }
    std::string dir;
};

TEST_F(QevPathWrappers, CallsOnUtf8Paths)
{
    const std::string sub = dir + "/d\xC3\xA9";
    EXPECT_EQ(utf8_mkdir(sub.c_str()), 0);
    EXPECT_EQ(utf8_access(sub.c_str(), 0), 0);
    struct stat st;
    EXPECT_EQ(utf8_stat(sub.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    const std::string file = sub + "/f.txt";
    qxtest_WriteFile(file, "x");
    EXPECT_EQ(utf8_unlink(file.c_str()), 0);
    EXPECT_EQ(utf8_unlink(file.c_str()), -1);
    EXPECT_EQ(utf8_last_error(), ENOENT);
    // The odd second argument must not change the result.
    EXPECT_EQ(utf8_rmdir_ex(sub.c_str(), 12345), 0);
    EXPECT_NE(utf8_access(sub.c_str(), 0), 0);
    EXPECT_EQ(utf8_last_error(), ENOENT);
    EXPECT_EQ(utf8_mkdir(sub.c_str()), 0);
    EXPECT_EQ(utf8_rmdir(sub.c_str()), 0);
}

TEST_F(QevPathWrappers, LastErrorIsErrnoAlsoAfterSuccess)
{
    // Planted before a call that succeeds: the value must still be there afterwards, so
    // utf8_last_error means something only after a failure.
    errno = EACCES;
    EXPECT_EQ(utf8_access(dir.c_str(), 0), 0);
    EXPECT_EQ(utf8_last_error(), EACCES);
}

TEST_F(QevPathWrappers, PathThatIsNotUtf8IsRefusedUntouched)
{
    // The file exists under that byte name: the refusal comes from the check.
    const std::string bad = dir + "/bad\xFF";
    qxtest_WriteFile(bad, "x");
    for (int (*call)(const char*) : {utf8_unlink, utf8_rmdir, utf8_mkdir}) {
        EXPECT_EQ(call(bad.c_str()), -1);
        EXPECT_EQ(utf8_last_error(), 104);
    }
    EXPECT_EQ(utf8_access(bad.c_str(), 0), -1);
    EXPECT_EQ(utf8_last_error(), 104);
    // The plain system call finds the file, so it is the wrappers that refuse the name.
    EXPECT_EQ(::access(bad.c_str(), 0), 0);
    EXPECT_EQ(utf8_opendir(bad.c_str()), nullptr);
    EXPECT_EQ(utf8_last_error(), 100);
}

TEST(QevPaths, GetcwdNeedsRoomForTheTerminator)
{
    char* cwd = utf8_getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    const std::string expected = cwd;
    std::free(cwd);
    std::string buffer(expected.size() + 1, 'x');
    // One byte short, with room for the path but not for the NUL, so the call returns null. With
    // one byte more it fills and returns the caller's own buffer.
    EXPECT_EQ(utf8_getcwd(buffer.data(), static_cast<uint32_t>(expected.size())), nullptr);
    EXPECT_EQ(utf8_last_error(), 104);
    EXPECT_EQ(utf8_getcwd(buffer.data(), static_cast<uint32_t>(expected.size() + 1)), buffer.data());
    EXPECT_EQ(std::string(buffer.c_str()), expected);
}

std::string Narrow(const char16_t* wide)
{
    char* text = nullptr;
    EXPECT_EQ(convert_wchar_to_utf8(wide, &text), 0);
    // After a failed conversion text is null; the result is then empty and the free does nothing.
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

TEST_F(QevPathWrappers, ListsADirectoryWithOrWithoutTrailingSeparator)
{
    qxtest_WriteFile(dir + "/\xC3\xA9t\xC3\xA9.txt", "x");
    for (const std::string& path : {dir, dir + "/"}) {
        Utf8Dir* d = utf8_opendir(path.c_str());
        ASSERT_NE(d, nullptr) << path;
        std::multiset<std::string> names;
        while (Utf8FindData* entry = utf8_readdir(d)) {
            // This compares addresses: the entry shares the directory's name storage, so each name
            // is copied out before the next read.
            EXPECT_EQ(entry->name, d->name);
            names.insert(Narrow(entry->name));
        }
        // Reaching the end also returns null; the error value 2 marks it. The count of 3 is the
        // two dot entries plus the file.
        EXPECT_EQ(utf8_last_error(), 2);
        EXPECT_EQ(d->handedOut, 3u);
        EXPECT_EQ(names, (std::multiset<std::string>{".", "..", "\xC3\xA9t\xC3\xA9.txt"}));
        // After the end it stays at the end.
        EXPECT_EQ(utf8_readdir(d), nullptr);
        EXPECT_EQ(utf8_closedir(d), 0);
    }
    EXPECT_EQ(utf8_opendir((dir + "/missing").c_str()), nullptr);
    EXPECT_EQ(utf8_last_error(), 100);
}

}  // namespace
