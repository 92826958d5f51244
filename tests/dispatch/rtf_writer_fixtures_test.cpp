// Documents saved by LibreOffice's writer (tests/dispatch/rtf/make_fixtures.sh)
// convert back to the UTF-8 texts they were made from.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/RtfTextConverter.h"
#include "support/scratch_dir.h"

namespace {

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Runs of blanks, tabs and line breaks become one blank; none at the ends.
std::string Fold(const std::string& s)
{
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            blank = true;
            continue;
        }
        if (blank && !out.empty())
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

struct Fixture {
    const char* name;
    // Text the reader emits that the source lacks: writer destinations
    // outside the reader's table. Empty when there is none.
    std::string extraPrefix;
};

class RtfWriterFixtures : public testing::TestWithParam<Fixture> {
protected:
    static void SetUpTestSuite()
    {
        const int loaded = CUtf8Converter::LoadIcu(icutest::kRealCommon.c_str());
        ASSERT_TRUE(loaded == 0 || loaded == QX_ICU_ALREADY_LOADED) << loaded;
    }
};

TEST_P(RtfWriterFixtures, ConvertsToItsSource)
{
    const std::string base = std::string(QX_TEST_SOURCE_DIR) + "/dispatch/rtf/" + GetParam().name;
    const std::string rtf = ReadFile(base + ".rtf");
    const std::string source = ReadFile(base + ".txt");
    ASSERT_FALSE(rtf.empty());
    ASSERT_FALSE(source.empty());
    ASSERT_NE(rtf.find("{\\fonttbl"), std::string::npos);

    CRtfTextConverter converter;
    cString text;
    cString charset;
    EXPECT_EQ(converter.ConvertBuffer(rtf.data(), rtf.size(), text, charset), 0);
    const std::string got(text.data, size_t(text.length));
    EXPECT_EQ(Fold(got), Fold(GetParam().extraPrefix + source));

    // The text is well-formed UTF-8 by iconv's judgement too.
    if (std::system("command -v iconv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "iconv is not installed";
    const std::string out = qxtest_ScratchDir("rtf_writer") + "/" + GetParam().name + ".txt";
    std::ofstream(out, std::ios::binary) << got;
    const std::string command = "iconv -f UTF-8 -t UTF-8 '" + out + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(Writer, RtfWriterFixtures,
                         testing::Values(Fixture{"writer_latin", ""}, Fixture{"writer_cyrillic", ""},
                                         Fixture{"writer_greek", ""}, Fixture{"writer_japanese", ""},
                                         Fixture{"writer_emoji", ""}, Fixture{"writer_body", ""}),
                         [](const testing::TestParamInfo<Fixture>& info) { return std::string(info.param.name); });

} // namespace
