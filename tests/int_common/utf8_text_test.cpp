#include <gtest/gtest.h>

#include <string>

#include "int_common/src/Utf8Cvt.h"
#include "support/case_names.h"

namespace {

struct Utf8Case {
    const char* bytes;
    bool expected;
};

void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << testing::PrintToString(std::string(c.bytes));
}

class Utf8TextCases : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextCases, Classifies)
{
    EXPECT_EQ(IsUtf8Text(GetParam().bytes), GetParam().expected) << testing::PrintToString(std::string(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(Utf8Text, Utf8TextCases,
    testing::Values(
        Utf8Case{"abc", true},
        Utf8Case{"", true},
        Utf8Case{"a\x0b" "b", false},                // VT
        Utf8Case{"a\x7f", false},                    // DEL
        Utf8Case{"\x07\x08\x09\x0a\x0c\x0d\x1b", true},
        Utf8Case{"\x01", false},
        Utf8Case{"\x1f", false},
        Utf8Case{"\xc3\xa9", true},
        Utf8Case{"\xc3", false},
        Utf8Case{"\xc3\xa9\xe2\x82", true},          // only the last byte missing, after a whole one
        Utf8Case{"\xc3\xa9\xc3", true},
        Utf8Case{"\xe2\x82", false},                 // nothing whole before it
        Utf8Case{"\xc3\xa9\xe2", false},             // two bytes missing
        Utf8Case{"\xe2\x82\xac", true},
        Utf8Case{"\xf0\x9f\x98\x80", true},
        Utf8Case{"\xfe", false},
        Utf8Case{"\xff", false},
        Utf8Case{"\x80", false},                     // continuation where a lead is expected
        Utf8Case{"\xc3\x41", false},                 // lead followed by a non-continuation
        Utf8Case{"\xc0\x80", true},                  // overlong forms pass
        Utf8Case{"\xf8\x88\x80\x80\x80", true},      // five-byte form
        Utf8Case{"\xfc\x84\x80\x80\x80\x80", true},  // six-byte form
        Utf8Case{"\xed\xa0\x80", true}), QxCaseNames());            // surrogates pass

TEST(Utf8Text, NullIsNotText)
{
    EXPECT_FALSE(IsUtf8Text(nullptr));
}

} // namespace
