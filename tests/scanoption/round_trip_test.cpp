/*
 * Saves a scan option to text, imports the text into an empty option, saves that one too and
 * demands the same bytes. The first test does this with six filters of different kinds and then
 * has command line tools check the dumped file from outside. The second does it with a spam filter
 * whose rules sit in an encrypted zip package, so the engine library has to stay loaded from
 * composing the filter until the import is done. Both tests write their files below the fixture's
 * own folder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dispatch/DynamicZqapi.h"
#include "int_common/src/Des.h"
#include "int_common/src/QxError.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterHolder.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/qx_fs_Synonym.h"
#include "support/ini_support.h"
#include "support/qx_tool.h"
#include "support/scanopt_support.h"
#include "support/standins.h"
#include "support/text_form_support.h"

namespace {

using text_form::Add;
using text_form::Id;
using text_form::Save;

// Compares no further than the shorter text, since std::mismatch reads as many bytes from b as the
// range of a has. If one text is the start of the other, the result is the shorter length: "abc"
// and "abcd" give 3.
size_t firstDifference(const std::string& a, const std::string& b)
{
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()), b.begin()).first -
                               a.begin());
}

class RoundTrip : public text_form::Fixture {
protected:
    // A filter of every kind with a folder form, the spam filter on the
    // given rule file.
    void Fill(CQxSScanOption& option, const std::string& rules)
    {
        static const int kTypes[] = {1, 4};
        // The ids must differ. A second filter with a listed id is accepted but not listed, and
        // the count of 6 after the import would then be short.
        Add(option, qx_fs_ComposeSizeFilterOption("utf-8", "size", 1, "MON:1-3", 1, 10000, 1), Id(0x10));
        Add(option,
            qx_fs_ComposeRivazidiFilterOption("utf-8", "standard", 1, 3, 9, 0, "s\tt", 1, 1, "b", 1, 0, "f", 0),
            Id(0x20));
        Add(option, qx_fs_ComposeAttachmentFilterOption("utf-8", "by type", 2, 1, kTypes, 2, 1, "a\tb", 0),
            Id(0x30));
        Add(option,
            qx_fs_ComposeAttachmentFilterOption_ByFileExt("utf-8", "by extension", 2, 1, "doc\txls", 1, "lnk", 1,
                                                          "a", 0),
            Id(0x40));
        std::vector<scanopt::Expr> words;
        char word[32];
        // Runs to 1000 inclusive, which makes 1,001 expressions, word0000 to word1000, with the
        // flag set on the even ones.
        for (int i = 0; i < 1001; ++i) {
            std::snprintf(word, sizeof word, "word%04d", i);
            words.push_back({word, i % 2 == 0});
        }
        // A separator text already in its normalised order: reading sorts it.
        tagQxSFilterOption* content = scanopt::Content(words, " ,", "content");
        // An ASSERT in a helper ends the helper, not the test. After a failure here the option
        // lacks its last two filters and the test goes on with it.
        ASSERT_NE(content, nullptr);
        ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(content, "car", "auto\tvan"));
        Add(option, content, Id(0x50));
        Add(option, qx_fs_ComposeSpamFilterOption("utf-8", "spam", QxSpamDB_Import, rules.c_str()), Id(0x60));
    }

    int Run(const std::string& command)
    {
        // Starts at -1 so that a status nobody filled in cannot pass for the 0 of a successful
        // command.
        int status = -1;
        qxtest_Run(command, &status);
        return status;
    }
};

TEST_F(RoundTrip, SaveImportSaveGivesTheSameBytes)
{
    const std::string rules = dir + "/rules.ini";
    text_form::WriteRuleFile(rules);
    CQxSScanOption option("Inbound", "utf-8");
    Fill(option, rules);
    const std::string first = Save(option);
    ASSERT_FALSE(first.empty());

    CQxSScanOption back("", "");
    ASSERT_TRUE(back.ImportFromString(first.c_str()));
    ASSERT_EQ(back.m_vecFilterOption.GetCount(), 6u);
    const std::string second = Save(back);
    const std::string saved = dir + "/first.txt", again = dir + "/second.txt", dumped = dir + "/dump.txt";
    qxtest_WriteFile(saved, first);
    qxtest_WriteFile(again, second);
    ASSERT_TRUE(option.Dump(dumped.c_str()));
    EXPECT_TRUE(second == first) << "they differ from byte " << firstDifference(second, first);
    EXPECT_TRUE(qxtest_ReadFile(dumped) == first);

    // The body, past L, opens with the comment line; 1,001 expressions
    // made f_exp_1000.
    const uint32_t length = option.GetHeaderLength();
    // 71 bytes are the 69 of the comment line and its CR LF.
    EXPECT_EQ(first.substr(length, 71), text_form::kComment + "\r\n");
    EXPECT_NE(first.find("\\f_exp_1000]\r\n"), std::string::npos);

    // The byte comparisons above have already run when a tool is missing, but the skip also leaves
    // out the DLP part at the end.
    for (const char* tool : {"cmp", "head", "file", "sort", "grep", "sed"})
        if (!qxtest_HaveTool(tool))
            GTEST_SKIP() << tool << " is missing";
    EXPECT_EQ(Run("cmp " + qxtest_Quote(saved) + " " + qxtest_Quote(again)), 0);
    EXPECT_EQ(Run("cmp " + qxtest_Quote(saved) + " " + qxtest_Quote(dumped)), 0);
    char digits[32];
    // The text opens with the header's length as 16 decimal digits, zeros in front: a length of 99
    // reads 0000000000000099.
    std::snprintf(digits, sizeof digits, "%016u", length);
    EXPECT_EQ(qxtest_Run("head -c16 " + qxtest_Quote(dumped)), digits);
    EXPECT_NE(qxtest_Run("file -b " + qxtest_Quote(dumped)).find("CRLF"), std::string::npos);
    // Section names in byte order (the brackets would sort "]" after "\").
    EXPECT_EQ(Run("grep '^\\[' " + qxtest_Quote(dumped) + " | sed -e 's/^\\[//' -e 's/\\]\\r$//' | LC_ALL=C sort -c"),
              0);
    EXPECT_GT(std::stoi(qxtest_Run("grep -c '^\\[' " + qxtest_Quote(dumped))), 1001);

    // A DLP filter has no folder form: nothing can be written any more.
    Add(option, qx_fs_ComposeDLPFilter2Option("utf-8", "dlp", 0x1F, "", 2, "t", 0), Id(0x70));
    EXPECT_EQ(option.SaveToString(), nullptr);
    EXPECT_FALSE(option.Dump(dumped.c_str()));
    // The refused dump must leave the file of the earlier successful dump as it was.
    EXPECT_EQ(qxtest_ReadFile(dumped), first);
}

TEST_F(RoundTrip, SpamFilterOnARulePackage)
{
    if (!qxtest_HaveTool("zip"))
        GTEST_SKIP() << "zip is missing";
    const std::string rules = dir + "/rules.ini", zipped = dir + "/rules.zip", package = dir + "/rules.pkg";
    text_form::WriteRuleFile(rules);
    int status = -1;
    // Changing into the folder first stores the rule file under its bare name, without a path.
    qxtest_Run("cd " + qxtest_Quote(dir) + " && zip -X -q rules.zip rules.ini", &status);
    ASSERT_EQ(status, 0);
    uint8_t key[8];
    DesMakePackageKey(key);
    ASSERT_TRUE(DesCryptFile(zipped.c_str(), package.c_str(), key, 0));

    // Unpacking goes through the virus-scan engine, loaded for the whole
    // trip: the import unpacks the package again.
    ASSERT_TRUE(SetOptionByName("TempPath", temp.c_str()));
    const std::string library = qxtest_ZqapiLibrary();
    QxTestHold hold(library);
    ASSERT_TRUE(InitGlobalZqapi(library.c_str()));
    // Releases the engine on every way out, a failed ASSERT included. Locals go in reverse order:
    // the two options declared below are destroyed before the release, and hold, declared above,
    // after it.
    struct Release {
        ~Release() { ReleaseGlobalZqapi(); }
    } release;

    tagQxSFilterOption* spam = qx_fs_ComposeSpamFilterOption("utf-8", "spam", QxSpamDB_Import, package.c_str());
    ASSERT_NE(spam, nullptr);
    CQxSScanOption option("Inbound", "utf-8");
    Add(option, spam, Id(0x60));
    const auto* record = static_cast<const tagQxSSpamFilter*>(spam->pFilterStruc);
    EXPECT_EQ(record->iImportedFilterCount, 2);
    const std::string first = Save(option);
    CQxSScanOption back("", "");
    ASSERT_TRUE(back.ImportFromString(first.c_str()));
    ASSERT_EQ(back.m_vecFilterOption.GetCount(), 1u);
    EXPECT_EQ(static_cast<const tagQxSSpamFilter*>(back.m_vecFilterOption.GetAt(0)->pFilterStruc)->iImportedFilterCount,
              2);
    EXPECT_EQ(Save(back), first);
}

}  // namespace
