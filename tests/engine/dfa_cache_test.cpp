/*
 * Builds sets of filter expressions with the table cache switched off, empty, filled or damaged,
 * and checks that scanning gives the same hits in each case. A test names a cache folder through
 * an option, adds expressions to a set, builds it and scans a text. The first build writes three
 * files for the case-insensitive table and three for the case-sensitive one, and a later build of
 * the same expressions loads them. Hits alone cannot show where a table came from, so tests also
 * look at the build status, the captured debug lines and the files in the folder. The fixture
 * replaces the clock and captures debug output for each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "int_common/src/Md5.h"
#include "kvaslex/DFA_TableFile.h"
#include "platform/qxdebug/qxDebug.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_FilterStruc.h"
#include "support/lexer_driver.h"
#include "support/qx_tool.h"

namespace fs = std::filesystem;

namespace {

// A fixed time makes the contents of the .meta files predictable. The first test moves it forward,
// so expectations use this variable and not the number.
time_t g_now = 1700000000;
time_t FixedClock() { return g_now; }

// Sorted, because a directory is listed in no particular order. Everything in the folder is
// returned, so a temporary file left behind would break the comparisons and counts.
std::vector<std::string> Files(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// "%x" per digest byte, as the cache names its files.
std::string CacheDigest(const std::string& bytes)
{
    uint8_t d[16];
    Md5Digest(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()), d);
    std::string h;
    char hex[4];
    for (uint8_t b : d) {
        // Without zero padding a byte below 16 gives a single digit, so names can be shorter than
        // 32 characters. In the MD5 of empty input, the bytes 00 b2 04 appear as "0b24".
        std::snprintf(hex, sizeof hex, "%x", b);
        h += hex;
    }
    return h;
}

// The level must match exactly, while the text may be any part of the line.
bool Logged(const std::vector<QxDebugLine>& lines, int level, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QxDebugLine& l) { return l.level == level && l.text.find(text) != std::string::npos; });
}

class DfaCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        DFA_SetClockFunction(FixedClock);
        // The tests look for lines of level 80, so output is enabled up to that level before
        // capturing starts.
        qxDebugSet(true, 80);
        qxDebugCaptureStart();
    }
    void TearDown() override
    {
        FreeOptionVariables();  // replaced option texts live until then
        DFA_SetClockFunction(nullptr);
        qxDebugCaptureStop();
        qxDebugSet(false, 0);
    }
    static void UseCache(const std::string& folder)
    {
        // A failed ASSERT leaves only this function; the test that called it goes on.
        ASSERT_TRUE(SetOptionByName("ContentFilterDFACachePath", folder.c_str()));
    }
};

const char kFreeCis[] = "DFA_114b9b403b0179d3b9b9288f66b489_cis";
// The digest of empty input: without case-sensitive expressions a table is still built and cached
// under this name.
const char kEmptyCs[] = "DFA_d41d8cd98f0b24e980998ecf8427e_cs";

TEST_F(DfaCache, ColdBuildWritesBothTriplesAndAWarmBuildLoadsThem)
{
    // The digest covers a 4-byte little-endian length and then the text with its quotes, 6 bytes
    // for "free". The size 10 is given explicitly because the literal contains zero bytes.
    EXPECT_EQ(CacheDigest(std::string("\x06\0\0\0\"free\"", 10)), "114b9b403b0179d3b9b9288f66b489");
    EXPECT_EQ(CacheDigest(""), "d41d8cd98f0b24e980998ecf8427e");
    const std::string dir = qxtest_ScratchDir("dfa-cache-names");
    UseCache(dir);

    TestFilterSet cold;
    ASSERT_TRUE(cold.add({{"free"}}));
    ASSERT_EQ(cold.build(), 1);
    // Status 0 is what a build reports when it found nothing to load; the warm build below reports
    // 2.
    EXPECT_EQ(cold.option.m_DfaBuildStatus, 0u);
    const std::string cis = std::string(kFreeCis), cs = std::string(kEmptyCs);
    EXPECT_EQ(Files(dir), (std::vector<std::string>{cis + ".acc", cis + ".bin", cis + ".meta", cs + ".acc",
                                                    cs + ".bin", cs + ".meta"}));
    auto lines = qxDebugCaptureTake();
    // Skips the 4 characters of "DFA_" and takes the 30 digits of this digest, which leaves off
    // "_cis".
    EXPECT_TRUE(Logged(lines, 80, "  [Case in-sensitive] MD5 hash of current RegExp policy = <" + cis.substr(4, 30) + ">"));
    EXPECT_TRUE(Logged(lines, 80, "  [Case sensitive] DFA table not exist or invalid, build <" + dir + "/" + cs + ".bin> at runtime ..."));
    EXPECT_TRUE(Logged(lines, 80, "  [Case in-sensitive] LockDFACacheName (QDRX_DFA_LOCK_cis_114b9b403b0179d3b9b9288f66b489)"));

    // A .meta file is nine 32-bit integers, 36 bytes in all, holding the fields of a UTC time in
    // the order seconds to day of the year, then 0. The month counts from 0 and the year from
    // 1900, as in std::tm.
    auto expectMeta = [&](const std::string& path, time_t when) {
        std::string meta = qxtest_ReadFile(path);
        ASSERT_EQ(meta.size(), 36u);
        int32_t f[9];
        std::memcpy(f, meta.data(), 36);  // little-endian host
        std::tm tm{};
        gmtime_r(&when, &tm);
        const int32_t expected[9] = {tm.tm_sec, tm.tm_min, tm.tm_hour, tm.tm_mday, tm.tm_mon,
                                     tm.tm_year, tm.tm_wday, tm.tm_yday, 0};
        EXPECT_TRUE(std::equal(f, f + 9, expected)) << path;
    };
    expectMeta(dir + "/" + cis + ".meta", g_now);
    expectMeta(dir + "/" + cs + ".meta", g_now);
    // Kept in order to show that the warm build leaves the table's bytes as they are.
    const std::string table = qxtest_ReadFile(dir + "/" + cis + ".bin");

    // One hour later, so a .meta file that was written again can be told from one left untouched.
    g_now += 3600;
    TestFilterSet warm;
    ASSERT_TRUE(warm.add({{"free"}}));
    ASSERT_EQ(warm.build(), 1);
    EXPECT_EQ(warm.option.m_DfaBuildStatus, 2u);
    lines = qxDebugCaptureTake();
    EXPECT_TRUE(Logged(lines, 80, "  [Case in-sensitive] Use pre-created DFA table = <" + dir + "/" + cis + ".bin>..."));
    EXPECT_TRUE(Logged(lines, 80, "  [Case sensitive] Use pre-created DFA table = <"));
    EXPECT_FALSE(Logged(lines, 80, "not exist or invalid"));
    // Loading a table also renews its time stamp: both .meta files now hold the later time.
    expectMeta(dir + "/" + cis + ".meta", g_now);
    expectMeta(dir + "/" + cs + ".meta", g_now);
    EXPECT_EQ(qxtest_ReadFile(dir + "/" + cis + ".bin"), table);
    EXPECT_EQ(Files(dir).size(), 6u);
    EXPECT_EQ(warm.scan("Free free"), cold.scan("Free free"));
    // Guards against two equally empty results: "Free" and "free" must both be found.
    EXPECT_EQ(warm.scan("Free free").size(), 2u);
}

// Another user of the cache folder may plant links where a writer puts its
// temporary files; the writers never write through them.
TEST_F(DfaCache, WritersDoNotFollowLinksPlantedInTheCacheFolder)
{
    const std::string dir = qxtest_ScratchDir("dfa-cache-links");
    // The link target lies in another folder, so any change to it must have come through a link.
    const std::string victim = qxtest_ScratchDir("dfa-cache-links-victim") + "/victim";
    qxtest_WriteFile(victim, "keep");
    // Each name is the one a writer in this process could pick, made of the .acc name, the process
    // id and a counter. Counters 0 to 63 are taken for both tables, so the first tries of a writer
    // meet a link.
    for (const char* name : {kFreeCis, kEmptyCs})
        for (int k = 0; k < 64; ++k)
            fs::create_symlink(victim, dir + "/" + name + ".acc.tmp." + std::to_string(getpid()) + "." +
                                           std::to_string(k));
    UseCache(dir);
    TestFilterSet set;
    ASSERT_TRUE(set.add({{"free"}}));
    // The occupied names must not make the build fail either.
    ASSERT_EQ(set.build(), 1);
    EXPECT_EQ(qxtest_ReadFile(victim), "keep");
    // symlink_status looks at the entry itself; fs::status would follow a link and report its
    // target as a regular file.
    for (const char* name : {kFreeCis, kEmptyCs})
        for (const char* ext : {".acc", ".bin", ".meta"})
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/" + name + ext))) << name << ext;
}

std::string Corpus(const std::vector<std::string>& words, uint32_t seed)
{
    // A fixed seed gives the same text on each run, since the standard defines the output of this
    // generator exactly.
    std::mt19937 random(seed);
    std::string text;
    // Letters are among the separators, so some words run into the next one instead of standing
    // alone.
    const char* fillers[] = {" ", "  ", "\n", ", ", "x", "\xC3\x89", "-"};
    for (int i = 0; i < 400; ++i) {
        std::string w = words[random() % words.size()];
        // About one word in three gets a capital, which makes case-sensitive and case-insensitive
        // expressions hit at different places. The cast is needed because toupper is undefined for
        // negative char values.
        if (random() % 3 == 0 && !w.empty())
            w[0] = char(std::toupper(static_cast<unsigned char>(w[0])));
        text += w;
        text += fillers[random() % 7];
    }
    return text;
}

// Cache off, cold and warm builds of one filter set give the same hits.
void ExpectSameHitsWithAndWithoutCache(const std::string& name, const std::vector<FilterExpression>& plain,
                                       const std::vector<FilterExpression>& withSynonyms,
                                       const QxSynonymList* synonyms, const std::string& corpus)
{
    auto build = [&](TestFilterSet& set) {
        ASSERT_TRUE(set.add(plain));
        ASSERT_TRUE(set.add(withSynonyms, synonyms));
        ASSERT_EQ(set.build(), 1);
    };
    // An empty path switches the cache off, so the expected hits come from tables that never went
    // through a file.
    ASSERT_TRUE(SetOptionByName("ContentFilterDFACachePath", ""));
    TestFilterSet off;
    build(off);
    const std::set<LexerHit> expected = off.scan(corpus);
    // If nothing matched, the comparisons below would hold without proving anything.
    EXPECT_FALSE(expected.empty());

    const std::string dir = qxtest_ScratchDir(name);
    ASSERT_TRUE(SetOptionByName("ContentFilterDFACachePath", dir.c_str()));
    // Both sets use the same folder, so the order matters: the cold build has to write the files
    // before the warm one can load them.
    TestFilterSet cold, warm;
    build(cold);
    EXPECT_EQ(cold.scan(corpus), expected);
    build(warm);
    // Shows that the tables really came from the cache; equal hits would also follow from a silent
    // rebuild.
    EXPECT_EQ(warm.option.m_DfaBuildStatus, 2u);
    EXPECT_EQ(warm.cis->count, off.cis->count);
    EXPECT_EQ(warm.scan(corpus), expected);
}

TEST_F(DfaCache, StatesAcceptingSeveralPatternsGiveTheSameHitsFromTheCache)
{
    // The synonym structures hold plain pointers to these local arrays, which therefore have to
    // exist until the builds are done.
    char word[] = "car";
    char expression[] = "(\"car\"|\"auto\")";
    tagQxSSynonymEntry entry{word, 1, nullptr, 0, expression, uint32_t(std::strlen(expression))};
    tagQxSSynonymEntry* entries[] = {&entry};
    QxSynonymList synonyms{entries, 1};
    // The text "abc" matches both the keyword and the expression a[a-z]c, so one state has to
    // report several ids. The last entry repeats the keyword with the flag set and goes to the
    // case-sensitive table.
    const std::vector<FilterExpression> plain = {
        {"car"}, {"abc"}, {".REG. a[a-z]c"}, {"\xC3\x89t\xC3\xA9"}, {"\xC3\xA9t\xC3\xA9"}, {"abc", true}};
    const std::string corpus =
        "car auto Car abc aXc abc \xC3\x89t\xC3\xA9 \xC3\xA9t\xC3\xA9 \xC3\x89T\xC3\x89 abcabc cars";
    ExpectSameHitsWithAndWithoutCache("dfa-cache-multi", plain, {{"car"}}, &synonyms, corpus);

    // The fixture has what it is meant to have: states with several ids.
    TestFilterSet set;
    ASSERT_TRUE(set.add(plain));
    ASSERT_EQ(set.build(), 1);
    EXPECT_GE(set.cis->count, 2u);
}

TEST_F(DfaCache, AThousandKeywordsGiveTheSameHitsFromTheCache)
{
    std::mt19937 random(7);
    std::set<std::string> words;
    // The set drops duplicates, so the loop runs until there are 1000 different words and not for
    // a fixed number of rounds.
    while (words.size() < 1000) {
        std::string w;
        // Words have 3 to 8 letters.
        for (int n = 3 + random() % 6; n > 0; --n)
            w += char('a' + random() % 26);
        words.insert(w);
    }
    std::vector<std::string> list(words.begin(), words.end());
    std::vector<FilterExpression> expressions;
    for (const std::string& w : list)
        expressions.push_back({w, false});
    // Adds the words at 0, 37, 74 and so on up to 703 a second time as case-sensitive, so that
    // table has content as well and some words hit in both.
    for (int i = 0; i < 20; ++i)
        expressions.push_back({list[i * 37], true});
    ExpectSameHitsWithAndWithoutCache("dfa-cache-1000", expressions, {}, nullptr, Corpus(list, 11));
}

// "ab","c" and "a","bc" concatenate alike; their caches must not mix.
TEST_F(DfaCache, TextListsThatConcatenateAlikeKeepTheirOwnTables)
{
    const std::string dir = qxtest_ScratchDir("dfa-cache-digest");
    const std::vector<FilterExpression> first = {{".REG. ab"}, {".REG. c"}};
    const std::vector<FilterExpression> second = {{".REG. a"}, {".REG. bc"}};
    const std::string text = "abc";
    // The expected hits are taken before the cache folder is set, one set of hits for each list.
    std::set<LexerHit> expected[2];
    for (int i = 0; i < 2; ++i) {
        TestFilterSet off;
        ASSERT_TRUE(off.add(i == 0 ? first : second));
        ASSERT_EQ(off.build(), 1);
        expected[i] = off.scan(text);
    }
    // If both lists gave the same hits, loading the wrong table would go unnoticed.
    ASSERT_NE(expected[0], expected[1]);
    UseCache(dir);
    // The first round writes the tables of both lists, the second loads them while the other
    // list's files lie in the same folder.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 2; ++i) {
            TestFilterSet set;
            ASSERT_TRUE(set.add(i == 0 ? first : second));
            ASSERT_EQ(set.build(), 1);
            EXPECT_EQ(set.scan(text), expected[i]) << round << " " << i;
        }
    }
    EXPECT_EQ(Files(dir).size(), 9u);  // two cis triples, one shared cs triple
}

enum class Fault { Truncated, NextOutOfRange, NoCompanion, CompanionStateOutOfRange, CompanionTruncated };

// Takes the path without extension and spoils either the .bin or the .acc file, leaving the other
// files alone.
void Damage(const std::string& base, Fault fault)
{
    const std::string table = base + ".bin", accepts = base + ".acc";
    std::string bytes = qxtest_ReadFile(table);
    // Copies the four bytes with memcpy, since the offset need not be aligned for a 32-bit read.
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    switch (fault) {
    case Fault::Truncated:
        qxtest_WriteFile(table, bytes.substr(0, bytes.size() / 2));
        break;
    case Fault::NextOutOfRange: {
        // totalStates, then five counted arrays before the next table.
        size_t at = 4;
        // Each array is a 4-byte count followed by that many 4-byte entries, so a count of 3 moves
        // the offset on by 4 + 12 = 16 bytes.
        for (int array = 0; array < 5; ++array)
            at += 4 + 4 * size_t(u32(at));
        const uint32_t n = u32(at);
        for (uint32_t i = 0; i < n; ++i) {
            // Far above any state number in so small a table, yet still positive as a signed
            // integer. File size and counts stay correct, so only a check of the values can notice
            // it.
            const uint32_t huge = 0x7FFFFFF0;
            std::memcpy(bytes.data() + at + 4 + 4 * i, &huge, 4);
        }
        qxtest_WriteFile(table, bytes);
        break;
    }
    case Fault::NoCompanion:
        fs::remove(accepts);
        break;
    case Fault::CompanionStateOutOfRange: {
        std::string acc = qxtest_ReadFile(accepts);
        ASSERT_GE(acc.size(), 12u);
        // A state number far beyond the table, written over bytes 4 to 7. The length of the file
        // does not change.
        const uint32_t state = 0x10000000;
        std::memcpy(acc.data() + 4, &state, 4);
        qxtest_WriteFile(accepts, acc);
        break;
    }
    case Fault::CompanionTruncated: {
        std::string acc = qxtest_ReadFile(accepts);
        // Two bytes are less than a whole 32-bit value, so the file ends in the middle of one.
        qxtest_WriteFile(accepts, acc.substr(0, acc.size() - 2));
        break;
    }
    }
}

// Builds the expressions with the cache in dir and scans text with them;
// the path of the case-insensitive triple without its extension, "" when
// the build failed.
std::string BuildCold(const std::string& dir, const std::vector<FilterExpression>& expressions,
                      const std::string& text, std::set<LexerHit>* hits)
{
    EXPECT_TRUE(SetOptionByName("ContentFilterDFACachePath", dir.c_str()));
    TestFilterSet cold;
    if (!cold.add(expressions) || cold.build() != 1)
        return "";
    *hits = cold.scan(text);
    // "_cis.bin" has 8 characters. The size check comes first because the subtraction would wrap
    // around for a shorter name. Removing the last 4 characters leaves the base to which the
    // callers add an extension.
    for (const std::string& f : Files(dir))
        if (f.size() > 8 && f.compare(f.size() - 8, 8, "_cis.bin") == 0)
            return dir + "/" + f.substr(0, f.size() - 4);
    return "";
}

TEST_F(DfaCache, TablesThatCannotBeTrustedAreRebuiltAndReplaced)
{
    const std::vector<FilterExpression> expressions = {{"abc"}, {".REG. a[a-z]c"}, {"zeta"}, {"zeta", true}};
    const std::string text = "abc axc zeta ZETA";
    const Fault faults[] = {Fault::Truncated, Fault::NextOutOfRange, Fault::NoCompanion,
                            Fault::CompanionStateOutOfRange, Fault::CompanionTruncated};
    for (Fault fault : faults) {
        SCOPED_TRACE(int(fault));
        const std::string dir = qxtest_ScratchDir("dfa-cache-fault-" + std::to_string(int(fault)));
        std::set<LexerHit> expected;
        const std::string base = BuildCold(dir, expressions, text, &expected);
        ASSERT_FALSE(base.empty());
        // Read before the damage, as the reference for the files that the rebuild has to produce.
        const std::string table = qxtest_ReadFile(base + ".bin"), accepts = qxtest_ReadFile(base + ".acc");
        Damage(base, fault);
        // Throws away the lines of the cold build, so the checks below see only what the next
        // build logs.
        qxDebugCaptureTake();

        TestFilterSet again;
        ASSERT_TRUE(again.add(expressions));
        ASSERT_EQ(again.build(), 1);
        auto lines = qxDebugCaptureTake();
        EXPECT_TRUE(Logged(lines, 80, "  [Case in-sensitive] DFA table deserialization FAILED ... reconstruct DFA table again"));
        // The level matters here: the expected line above also contains "serialization FAILED",
        // but at level 80. Level 40 would mean that the new table could not be written.
        EXPECT_FALSE(Logged(lines, 40, "serialization FAILED"));
        EXPECT_EQ(again.scan(text), expected);
        // Building the same expressions gives the same bytes, so the replaced files must equal the
        // first ones exactly.
        EXPECT_EQ(qxtest_ReadFile(base + ".bin"), table);
        EXPECT_EQ(qxtest_ReadFile(base + ".acc"), accepts);
        EXPECT_EQ(Files(dir).size(), 6u);

        // A third build shows that the replacement is usable, since it loads without a complaint.
        TestFilterSet warm;
        ASSERT_TRUE(warm.add(expressions));
        ASSERT_EQ(warm.build(), 1);
        EXPECT_FALSE(Logged(qxDebugCaptureTake(), 80, "deserialization FAILED"));
        EXPECT_EQ(warm.scan(text), expected);
    }
}

// Another user of the cache folder may put a FIFO or a link under the name
// of a cache file: the build neither waits for a writer nor reads through
// the link, it rebuilds and replaces the entry with a file of its own.
TEST_F(DfaCache, ACacheEntryThatIsNotARegularFileIsRebuiltAndReplaced)
{
    const std::vector<FilterExpression> expressions = {{"abc"}, {"zeta", true}};
    const std::string text = "abc zeta ZETA";
    struct Case {
        const char* name;
        const char* ext;
        bool fifo;  // else a link to a copy of the entry outside the folder
        bool reloaded;  // the table pair was refused and rebuilt
    } cases[] = {
        {"TableFifo", ".bin", true, true},      {"CompanionFifo", ".acc", true, true},
        {"MetaFifo", ".meta", true, false},     {"TableLink", ".bin", false, true},
        {"CompanionLink", ".acc", false, true},
    };
    // With a FIFO, a build that opened it in the ordinary way would wait for a writer and the test
    // would hang. A link leads to the very same bytes, so following it would give correct hits;
    // only the logged refusal shows that it was not followed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = qxtest_ScratchDir(std::string("dfa-cache-odd-") + c.name);
        std::set<LexerHit> expected;
        const std::string base = BuildCold(dir, expressions, text, &expected);
        ASSERT_FALSE(base.empty());
        const std::string entry = base + c.ext;
        const std::string copy = qxtest_ScratchDir(std::string("dfa-cache-odd-copy-") + c.name) + "/copy";
        // The copy has to be made before the entry is removed; it serves both as the link's target
        // and as the expected content at the end.
        fs::copy_file(entry, copy, fs::copy_options::overwrite_existing);
        fs::remove(entry);
        if (c.fifo)
            ASSERT_EQ(mkfifo(entry.c_str(), 0644), 0);
        else
            fs::create_symlink(copy, entry);
        if (std::string(c.ext) == ".meta") {
            // Reading the FIFO directly has to return 0 at once instead of waiting.
            int32_t fields[9];
            EXPECT_EQ(DFA_ReadMetaFile(entry.c_str(), fields), 0);
        }
        qxDebugCaptureTake();

        TestFilterSet again;
        ASSERT_TRUE(again.add(expressions));
        ASSERT_EQ(again.build(), 1);
        // The status is 2 even when the case-insensitive table was refused, so it cannot tell the
        // cases apart; the log line checked next does.
        EXPECT_EQ(again.option.m_DfaBuildStatus, 2u);
        EXPECT_EQ(Logged(qxDebugCaptureTake(), 80, "  [Case in-sensitive] DFA table deserialization FAILED"),
                  c.reloaded);
        EXPECT_EQ(again.scan(text), expected);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
        // This holds for .meta too, because the clock stands still between the two builds.
        EXPECT_EQ(qxtest_ReadFile(entry), qxtest_ReadFile(copy));
        EXPECT_EQ(Files(dir).size(), 6u);
    }
}

TEST_F(DfaCache, AFolderThatCannotBeWrittenOnlyCostsTheCache)
{
    const std::string dir = qxtest_ScratchDir("dfa-cache-unwritable");
    qxtest_WriteFile(dir + "/file", "x");
    // A path below a regular file cannot be created whatever rights the user has, so the writes
    // fail even when the tests run as root.
    UseCache(dir + "/file/below");
    TestFilterSet set;
    ASSERT_TRUE(set.add({{"abc"}, {"abc", true}}));
    // The tables are built in memory, so the build succeeds although nothing can be stored.
    ASSERT_EQ(set.build(), 1);
    EXPECT_EQ(set.option.m_DfaBuildStatus, 0u);
    auto lines = qxDebugCaptureTake();
    EXPECT_TRUE(Logged(lines, 40, "  [Case in-sensitive] DFA table serialization FAILED ..."));
    EXPECT_TRUE(Logged(lines, 40, "  [Case sensitive] DFA table serialization FAILED ..."));
    // The case-insensitive expression hits at 0 and 4, the case-sensitive one only at 4. The third
    // number, 4 or 8, tells the two expressions apart.
    EXPECT_EQ(set.scan("ABC abc"), (std::set<LexerHit>{{0, 3, 4}, {4, 3, 4}, {4, 3, 8}}));
    EXPECT_EQ(Files(dir), (std::vector<std::string>{"file"}));
}

}  // namespace
