/*
 * Checks the text a scan option is written to by SaveToString and Dump and read from by
 * ImportFromString. The text opens with 16 digits that give the header's length, goes on with one
 * line for the option and one for each filter, and ends with a body of folders that hold the
 * filters' settings. The tests take a saved text whole, damage it or put one together from pieces,
 * then check the result or error code and what is left in the option and on disk. Those that
 * change the file size limit, standard output, the temporary folder or the allocation hook put
 * them back themselves.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "int_common/src/QxError.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_NativeSetting.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "scanoption/qx_fs_TextForm.h"
#include "support/host_locks.h"
#include "support/ini_support.h"
#include "support/qx_tool.h"
#include "support/scanopt_support.h"
#include "support/text_form_support.h"

namespace {

using text_form::Add;
using text_form::Compose;
using text_form::Id;
using text_form::Save;

constexpr uint32_t kMalformed = 0x81D11305u;

std::string Hex(const tagQxUuidStruc& id)
{
    // The text is copied into the std::string before the temporary that owns it is destroyed.
    return qx_fs_GuidToHexText(&id).data;
}

std::vector<std::string> Names(const CQxSScanOption& option)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < option.m_vecFilterOption.GetCount(); ++i)
        names.emplace_back(option.m_vecFilterOption.GetAt(i)->strFilterName);
    return names;
}

class TextForm : public text_form::Fixture {
protected:
    // Inbound/utf-8 with a size filter (id 10..1f) and a content filter
    // named Salary (id 20..2f).
    void Fill(CQxSScanOption& option)
    {
        Add(option, qx_fs_ComposeSizeFilterOption("utf-8", "size", 1, "MON:1-3", 1, 5000, 0), Id(0x10));
        Add(option, scanopt::Content({{"salary"}, {"bonus", true}}, ",", "Salary"), Id(0x20));
    }
};

TEST(TextFormHex, ValuesAndIds)
{
    // Reading stops at the first character that is no hex digit, so "7g" gives 7, and a text
    // without any digit gives 0. Upper and lower case count the same, and eight digits fill the
    // whole 32 bits.
    const struct {
        const char* text;
        uint32_t value;
    } values[] = {{"0", 0}, {"ff", 255}, {"FF", 255}, {"1aB2", 0x1ab2}, {"7g", 7}, {"", 0}, {"ffffffff", 0xffffffff}};
    for (const auto& c : values)
        EXPECT_EQ(qx_fs_HexTextToUInt(c.text), c.value) << c.text;
    EXPECT_EQ(qx_fs_HexTextToUInt(nullptr), 0u);

    // The bytes run f8 to ff and then 00 to 07, so both ends of the byte range make the trip.
    const tagQxUuidStruc id = Id(0xf8);  // wraps from ff to 00
    tagQxUuidStruc back{};
    ASSERT_TRUE(qx_fs_HexTextToGuid(qx_fs_GuidToHexText(&id), &back));
    EXPECT_EQ(std::memcmp(&back, &id, sizeof id), 0);

    const std::string good = Hex(Id(0));
    tagQxUuidStruc upper{};
    // Values may have one digit or more than two. 1ff is cut to its low byte, ff.
    ASSERT_TRUE(qx_fs_HexTextToGuid(cString("0A,1ff,2,3,4,5,6,7,8,9,a,b,c,d,e,F"), &upper));
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&upper);
    EXPECT_EQ(b[0], 0x0a);
    EXPECT_EQ(b[1], 0xff);  // the low eight bits
    EXPECT_EQ(b[15], 0x0f);

    // In order: 15 values, 17 values, an empty last value, an empty second value, a character that
    // is no hex digit, nine digits in one value, a leading blank and no text at all. The id reader
    // is stricter than qx_fs_HexTextToUInt, which would read "0x" as 0 and go on.
    const char* const bad[] = {"00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e",
                               "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10",
                               "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,",
                               "00,,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f",
                               "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0x",
                               "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,123456789",
                               " 00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f",
                               ""};
    for (const char* text : bad) {
        // The target holds a known id beforehand. A text that fails at its last value must not
        // leave the good values before it in the target.
        tagQxUuidStruc kept = Id(0x77);
        EXPECT_FALSE(qx_fs_HexTextToGuid(cString(text), &kept)) << text;
        const tagQxUuidStruc same = Id(0x77);
        EXPECT_EQ(std::memcmp(&kept, &same, sizeof kept), 0) << text;
    }
    // The text is a valid id, so the null target alone is the reason for the refusal.
    EXPECT_FALSE(qx_fs_HexTextToGuid(cString(good.c_str()), nullptr));
}

TEST_F(TextForm, ExampleHeaderByHand)
{
    CQxSScanOption option("Inbound", "utf-8");
    Add(option, scanopt::Content({{"salary"}}, ",", "Salary"), Id(0));
    // 16 digits, 15 bytes for "Inbound", TAB, "utf-8" and CR LF, and 68 for the filter's line: 47
    // for the id, 6 + 5 + 5 for name, charset and position, 3 TABs and CR LF. The length counts
    // its own digits, so it is also the offset of the body.
    EXPECT_EQ(option.GetHeaderLength(), 99u);
    const std::string text = Save(option);
    ASSERT_GT(text.size(), 99u);

    const std::string golden = dir + "/golden";
    int status = -1;
    // The shell's printf writes the expected header, independently of the code under test. The
    // doubled backslashes leave \t and \r\n for printf to turn into control characters.
    qxtest_Run("printf '0000000000000099Inbound\\tutf-8\\r\\n"
               "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f\\tSalary\\tutf-8\\t00001\\r\\n' > " +
                   qxtest_Quote(golden),
               &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(text.substr(0, 99), qxtest_ReadFile(golden));
    if (qxtest_HaveTool("cmp") && qxtest_HaveTool("head")) {
        qxtest_WriteFile(dir + "/text", text);
        qxtest_Run("head -c 99 " + qxtest_Quote(dir + "/text") + " | cmp - " + qxtest_Quote(golden), &status);
        EXPECT_EQ(status, 0);
    }
    const std::string body = text.substr(99);
    EXPECT_EQ(body.substr(0, 71), text_form::kComment + "\r\n");
    // The folder's number counts from 0 while the position in the header counts from 1, so the
    // first filter is 00000 here and 00001 there.
    EXPECT_NE(body.find("\r\n[Quendrix\\CONTENT FILTER_00000]\r\n"), std::string::npos);
}

TEST_F(TextForm, DumpToFileAndToStandardOutputMatchTheSave)
{
    CQxSScanOption option("Inbound", "utf-8");
    Fill(option);
    const std::string text = Save(option);
    ASSERT_FALSE(text.empty());

    // An existing, longer file is replaced whole, keeping its permissions.
    const std::string target = dir + "/out/option.txt";
    std::filesystem::create_directories(dir + "/out");
    // Twice the length of the text, so bytes left over from the old file would show in the
    // comparison.
    qxtest_WriteFile(target, std::string(text.size() * 2, 'x'));
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(option.Dump(target.c_str()));
    EXPECT_EQ(qxtest_ReadFile(target), text);
    EXPECT_EQ(std::filesystem::status(target).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // No helper file may stay behind next to the target.
    EXPECT_EQ(text_form::FilesIn(dir + "/out"), std::vector<std::string>{"option.txt"});

    testing::internal::CaptureStdout();
    // Kept in a variable and checked after the capture has ended, so that a failure message does
    // not end up in the captured text.
    const bool dumped = option.Dump(nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dumped);
    EXPECT_EQ(out, text);
}

TEST_F(TextForm, NoTreeNoText)
{
    const std::string target = dir + "/none.txt";
    // An option without filters has no text. Dump answers false and SaveToString null, with no
    // error raised and no file made.
    CQxSScanOption empty("Inbound", "utf-8");
    EXPECT_FALSE(empty.Dump(target.c_str()));
    EXPECT_EQ(empty.SaveToString(), nullptr);

    CQxSScanOption withDlp("Inbound", "utf-8");
    Fill(withDlp);
    // A single filter without a folder form is enough to withhold the whole text, although the two
    // others could be written.
    Add(withDlp, qx_fs_ComposeDLPFilter2Option("utf-8", "dlp", 0x1F, "", 2, "t", 0), Id(0x30));
    EXPECT_FALSE(withDlp.Dump(target.c_str()));
    EXPECT_EQ(withDlp.SaveToString(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(TextForm, TextsThatWouldBreakALineAreRefused)
{
    // Each row has one text with a character that would split a line or a field. The first four
    // sit in the header, while the last is a filter's separator and ends up as a value in the
    // body.
    const struct {
        const char* name;
        const char* optionName;
        const char* optionCharset;
        const char* filterName;
        const char* filterCharset;
        const char* separator;
    } cases[] = {
        {"TAB in the scan option's name", "In\tbound", "utf-8", "f", "utf-8", ","},
        {"LF in the scan option's charset", "Inbound", "utf\n8", "f", "utf-8", ","},
        {"CR in a filter's name", "Inbound", "utf-8", "f\rx", "utf-8", ","},
        {"TAB in a filter's charset", "Inbound", "utf-8", "f", "utf\t8", ","},
        {"line break in a value of the tree", "Inbound", "utf-8", "f", "utf-8", "\r\n"},
    };
    const std::string target = dir + "/kept.txt";
    qxtest_WriteFile(target, "old");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQxSScanOption option(c.optionName, c.optionCharset);
        Add(option, scanopt::Content({{"word"}}, c.separator, c.filterName, c.filterCharset), Id(1));
        EXPECT_EQ(qxtest_ErrorCode([&] { option.Dump(target.c_str()); }), kMalformed);
        // The caller owns the text SaveToString returns and releases it with free.
        EXPECT_EQ(qxtest_ErrorCode([&] { std::free(option.SaveToString()); }), kMalformed);
        testing::internal::CaptureStdout();
        EXPECT_EQ(qxtest_ErrorCode([&] { option.Dump(nullptr); }), kMalformed);
        // Not one byte may come out, so the texts have to be checked before writing starts, also
        // when there is no target file to protect.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(qxtest_ReadFile(target), "old");
    }
}

TEST_F(TextForm, FailedDumpLeavesTheOldFile)
{
    CQxSScanOption option("Inbound", "utf-8");
    Fill(option);
    const std::string text = Save(option);
    const std::string target = dir + "/out/kept.txt";
    std::filesystem::create_directories(dir + "/out");
    qxtest_WriteFile(target, "old");

    // Files may grow to the size of the body alone: the body's temporary
    // file is written, the dump's file fails in its header's length.
    const rlim_t bodySize = text.size() - option.GetHeaderLength();
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a file passes its size limit. While it is
    // ignored, the write fails instead and the error can reach Dump.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers the soft limit and leaves the hard one, since a process without privileges could not
    // raise a hard limit again.
    small.rlim_cur = bodySize;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The code is stored and checked after the limit is back, because the limit holds for every
    // file the process writes, the test's own output included.
    const uint32_t code = qxtest_ErrorCode([&] { option.Dump(target.c_str()); });
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(code, 0x81D10005u);
    EXPECT_EQ(qxtest_ReadFile(target), "old");
    // The unfinished file must be gone, with the old one the only file in the folder.
    EXPECT_EQ(text_form::FilesIn(dir + "/out"), std::vector<std::string>{"kept.txt"});
}

TEST_F(TextForm, FilesThatCannotBeMade)
{
    CQxSScanOption option("Inbound", "utf-8");
    Fill(option);
    EXPECT_EQ(qxtest_ErrorCode([&] { option.Dump((dir + "/missing/out.txt").c_str()); }), 0x81D10018u);
    // The target is an existing folder, which a file cannot replace. The code is the same as for a
    // target in a missing folder.
    EXPECT_EQ(qxtest_ErrorCode([&] { option.Dump(temp.c_str()); }), 0x81D10018u);

    // Save and dump both write the body to a temporary file first. Without a usable temporary
    // folder both fail, with a code different from that of a target that cannot be made, and
    // before the target exists.
    CFileHandler::SetTempPath((dir + "/no-temp").c_str());
    EXPECT_EQ(qxtest_ErrorCode([&] { option.Dump((dir + "/out.txt").c_str()); }), 0x81D10017u);
    EXPECT_EQ(qxtest_ErrorCode([&] { std::free(option.SaveToString()); }), 0x81D10017u);
    CFileHandler::SetTempPath(temp.c_str());
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.txt"));

    // The save's buffer: L, the body and 16 spare bytes.
    static size_t s_failSize;
    s_failSize = Save(option).size() + 16;
    // Fails requests of exactly this size and lets the others pass, so the save gets as far as its
    // final buffer.
    qx_fs_SetAllocFault([](size_t bytes) { return bytes == s_failSize; });
    const uint32_t code = qxtest_ErrorCode([&] { std::free(option.SaveToString()); });
    qx_fs_SetAllocFault(nullptr);
    EXPECT_EQ(code, 0x81D10005u);
}

TEST_F(TextForm, StandardOutputThatRefusesTheText)
{
    CQxSScanOption option("Inbound", "utf-8");
    Fill(option);
    // Writes to this device fail as if the disk were full.
    const int full = open("/dev/full", O_WRONLY);
    if (full < 0)
        GTEST_SKIP() << "no /dev/full";
    // Sends what is already buffered to the real standard output before the descriptor is swapped.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(full, STDOUT_FILENO);
    const uint32_t code = qxtest_ErrorCode([&] { option.Dump(nullptr); });
    // Anything still buffered is flushed while the descriptor points at the full device, and the
    // error flag is then cleared. Otherwise the rest would appear in the real output, or the
    // stream would stay marked as failed for the tests that follow.
    std::fflush(stdout);
    std::clearerr(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(full);
    EXPECT_EQ(code, 0x81D10005u);
}

TEST_F(TextForm, ImportRebuildsEachFilterFromItsOwnFolder)
{
    CQxSScanOption option("Inbound", "utf-8");
    Fill(option);
    const std::string text = Save(option);
    // The body lists the folders in byte order, so the content folder first.
    ASSERT_LT(text.find("CONTENT FILTER_00001]"), text.find("SIZE FILTER_00000]"));

    CQxSScanOption back("", "");
    ASSERT_TRUE(back.ImportFromString(text.c_str()));
    EXPECT_STREQ(back.m_strName.data, "Inbound");
    EXPECT_STREQ(back.m_strCharset.data, "utf-8");
    ASSERT_EQ(back.m_vecFilterOption.GetCount(), 2u);
    const struct {
        const char* name;
        uint32_t type;
        tagQxUuidStruc id;
    } want[] = {{"size", QX_FS_OPTION_SIZE, Id(0x10)}, {"Salary", QX_FS_OPTION_CONTENT, Id(0x20)}};
    for (uint32_t i = 0; i < 2; ++i) {
        const tagQxSFilterOption* h = back.m_vecFilterOption.GetAt(i);
        EXPECT_STREQ(h->strFilterName, want[i].name);
        EXPECT_STREQ(h->strCharset, "utf-8");
        EXPECT_EQ(h->eOptionType, want[i].type);
        EXPECT_EQ(std::memcmp(&h->fUUID, &want[i].id, sizeof h->fUUID), 0);
        // The import gives out positions as AddFilter does, from 1 in the order of the header's
        // lines.
        EXPECT_EQ(back.m_mapIds.at(h->fUUID), i + 1);
    }
    EXPECT_EQ(static_cast<const tagQxSSizeFilter*>(back.m_vecFilterOption.GetAt(0)->pFilterStruc)
                  ->fSizeThreshold.uiThreshold,
              5000u);
    EXPECT_EQ(Save(back), text);
}

TEST_F(TextForm, ImportRefusals)
{
    CQxSScanOption source("Inbound", "utf-8");
    Fill(source);
    const std::string text = Save(source);

    CQxSScanOption option("keep", "cs");
    // Null and empty texts are answered with false, not with an error, and leave the option's name
    // alone.
    EXPECT_FALSE(option.ImportFromString(nullptr));
    EXPECT_FALSE(option.ImportFromString(""));
    EXPECT_STREQ(option.m_strName.data, "keep");

    // Filters present: the header line is taken, nothing else.
    Add(option, scanopt::Content({{"x"}}, ",", "mine"), Id(0x60));
    EXPECT_FALSE(option.ImportFromString(text.c_str()));
    EXPECT_STREQ(option.m_strName.data, "Inbound");
    EXPECT_EQ(Names(option), std::vector<std::string>{"mine"});

    qxtest_InstallHostLocks();
    CQxSScanOption prepared("ready", "cs");
    Add(prepared, scanopt::Content({{"x"}}, ",", "mine"), Id(0x60));
    ASSERT_EQ(prepared.Prepare(), QX_RESULT_OK);
    // A prepared option refuses before it reads the header, so its name stays, unlike that of the
    // option above that merely had filters.
    EXPECT_FALSE(prepared.ImportFromString(text.c_str()));
    EXPECT_STREQ(prepared.m_strName.data, "ready");
}

TEST_F(TextForm, MalformedTextsAreRefusedWithNothingAdded)
{
    CQxSScanOption source("Inbound", "utf-8");
    Fill(source);
    const std::string text = Save(source);
    const std::string body = text_form::Body(text);
    const std::string head = "Inbound\tutf-8";
    const std::string size = Hex(Id(0x10)) + "\tsize\tutf-8\t00001";
    const std::string content = Hex(Id(0x20)) + "\tSalary\tutf-8\t00002";
    char past[32];
    // One more than the whole text has bytes, the smallest length that points past its end.
    std::snprintf(past, sizeof past, "%016zu", text.size() + 1);
    std::string blank = text;
    blank[3] = ' ';
    // The rows go from the 16 digits to the option's line and on to the filters' lines. Without
    // its first digit the field takes in the "I" of Inbound; 15 is less than the digits themselves
    // occupy; substr(3) cuts the id's first value and its comma; and the last row names a third
    // filter for which the body has no folder.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"15 digits", text.substr(1)},
        {"a blank among the digits", blank},
        {"shorter than 16", "00000000000099"},
        {"L below 16", "0000000000000015" + text.substr(16)},
        {"L past the end", past + text.substr(16)},
        {"no scan option's line", Compose({}, body)},
        {"no TAB in the scan option's line", Compose({"Inbound utf-8", size, content}, body)},
        {"empty charset", Compose({"Inbound\t", size, content}, body)},
        {"filter line with two TABs", Compose({head, Hex(Id(0x10)) + "\tsize\tutf-8", content}, body)},
        {"id of 15 values", Compose({head, size.substr(3), content}, body)},
        {"filter line without folder", Compose({head, size, content, Hex(Id(0x30)) + "\tx\tutf-8\t00003"}, body)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQxSScanOption option("keep", "cs");
        EXPECT_EQ(qxtest_ErrorCode([&] { option.ImportFromString(c.text.c_str()); }), kMalformed);
        // Several rows have a sound filter line ahead of the bad one, and even that filter must
        // not be listed.
        EXPECT_EQ(option.m_vecFilterOption.GetCount(), 0u);
        EXPECT_TRUE(option.m_mapIds.empty());
    }
}

TEST_F(TextForm, ImportResultsOfOddTexts)
{
    CQxSScanOption source("Inbound", "utf-8");
    Fill(source);
    const std::string body = text_form::Body(Save(source));
    const std::string head = "Inbound\tutf-8";
    const std::string size = Hex(Id(0x10)) + "\tsize\tutf-8\t00001";
    const std::string content = Hex(Id(0x20)) + "\tSalary\tutf-8\t00002";
    // The content filter's folder without its separator line.
    std::string noSeparator = body;
    const size_t at = noSeparator.find("\"wtrSeparator\"=");
    ASSERT_NE(at, std::string::npos);
    // Removes the line from its key through its CR LF: with the key at 100 and the CR at 120, 120
    // + 2 - 100 = 22 bytes go.
    noSeparator.erase(at, noSeparator.find("\r\n", at) + 2 - at);
    // The position field may hold anything, and more text may follow it. A repeated id is no
    // failure, but its second line adds no filter. A header without filter lines imports as an
    // empty option. A folder that cannot be read gives false and empties the option, name
    // included, while the malformed texts above raise an error.
    const struct {
        const char* name;
        std::string text;
        bool result;
        const char* optionName;
        std::vector<std::string> filters;
    } cases[] = {
        {"position field not read", Compose({head, Hex(Id(0x10)) + "\tsize\tutf-8\tx", content + "123\t"}, body),
         true, "Inbound", {"size", "Salary"}},
        {"repeated id", Compose({head, size, Hex(Id(0x10)) + "\tSalary\tutf-8\t00002"}, body), true, "Inbound",
         {"size"}},
        {"LF line ends", Compose({head + "\n" + size + "\n" + content}, body), true, "Inbound", {"size", "Salary"}},
        {"header only", Compose({head}, ""), true, "Inbound", {}},
        {"folder that cannot be read", Compose({head, size, content}, noSeparator), false, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQxSScanOption option("keep", "cs");
        EXPECT_EQ(option.ImportFromString(c.text.c_str()), c.result);
        EXPECT_STREQ(option.m_strName.data, c.optionName);
        EXPECT_EQ(Names(option), c.filters);
        EXPECT_EQ(option.m_mapIds.size(), c.filters.size());
    }
}

TEST_F(TextForm, ImportErrorsOfSpamFiltersReachTheCaller)
{
    const std::string rules = dir + "/rules.ini";
    text_form::WriteRuleFile(rules);
    CQxSScanOption source("Inbound", "utf-8");
    Fill(source);
    Add(source, qx_fs_ComposeSpamFilterOption("utf-8", "spam", QxSpamDB_Import, rules.c_str()), Id(0x70));
    // Saved while the rule file is in order. The loop then removes or spoils the file behind the
    // unchanged text, so the failure comes from reading the rules again during the import.
    const std::string text = Save(source);

    const struct {
        const char* name;
        const char* ruleFile;  // NULL: none
        uint32_t code;
    } cases[] = {{"missing rule file", nullptr, 0x81D10018u}, {"garbled package", "not a rule package", 0x81D11309u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(rules.c_str());
        if (c.ruleFile)
            qxtest_WriteFile(rules, c.ruleFile);
        CQxSScanOption option("keep", "cs");
        EXPECT_EQ(qxtest_ErrorCode([&] { option.ImportFromString(text.c_str()); }), c.code);
        // The size and content filters stand before the spam filter and are sound, yet they are
        // not kept either. The name is emptied as well, so a failed import does not leave half an
        // option.
        EXPECT_EQ(option.m_vecFilterOption.GetCount(), 0u);
        EXPECT_STREQ(option.m_strName.data, "");
    }
}

}  // namespace
