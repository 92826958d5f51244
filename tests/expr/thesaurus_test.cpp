/*
 * Writes small dictionary folders to disk and checks which synonyms Thesaurus reads back from
 * them. A lookup goes from a word to its line in an index file, from there by byte offsets to
 * synsets in the matching data file, and the words collect in a buffer as entries ending in '/'
 * before they become a list. The fixture's folder is built once and shared, so a test that damages
 * files makes its own. The last test runs the index search alone against a generated file of about
 * two thousand lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "expr/Thesaurus.h"
#include "support/mini_dictionary.h"
#include "support/qx_tool.h"

namespace {

// Looks a word up with a fresh Thesaurus, so no state carries over between calls, and copies the
// results by length while that object is still alive.
std::vector<std::string> synonyms(const std::string& folder, const char* word)
{
    Thesaurus t(folder.c_str(), "US-ASCII");
    std::vector<cString> out;
    t.GetSynonyms(word, out);
    std::vector<std::string> r;
    for (const cString& s : out)
        r.emplace_back(s.data, s.length);
    return r;
}

using Words = std::vector<std::string>;

class ThesaurusMini : public ::testing::Test {
protected:
    // Runs once for the whole suite. AddSynset returns the offset that AddIndex stores, so a
    // synset has to be added before the index line that refers to it.
    static void SetUpTestSuite()
    {
        MiniDictionary d("thesaurus-mini");
        const long long carNoun1 = d.AddSynset("noun", {"car", "auto", "automobile"});
        const long long carNoun2 = d.AddSynset("noun", {"car", "railcar"});
        const long long carVerb = d.AddSynset("verb", {"motor", "car", "auto"});
        d.AddIndex("noun", "car", {carNoun1, carNoun2});
        // The five pointer symbols stand before the offsets in the index line, so a reader that
        // ignored their count would take the wrong field for an offset.
        d.AddIndex("verb", "car", {carVerb}, {"@", "~", "+", "$", ";c"});
        d.AddIndex("noun", "ice_cream", {d.AddSynset("noun", {"ice_cream", "icecream"})});
        Words twelve;
        for (int i = 1; i <= 12; ++i)
            twelve.push_back("w" + std::to_string(i));
        // The word count in a data line is hexadecimal: 0c stands for the twelve words.
        d.AddIndex("noun", "dozen", {d.AddSynset("noun", twelve, "0c")});
        d.AddIndex("noun", "germanicus", {d.AddSynset("noun", {"Claudius", "Tiberius_Claudius_Drusus"})});
        d.AddIndex("verb", "participate", {d.AddSynset("verb", {"take_part", "participate", "part"})});
        d.AddIndex("noun", "head", {d.AddSynset("noun", {"head", "read/write_head"})});
        // Entries of 100 bytes with their '/': ten fit in 1023 bytes, the
        // eleventh is cut and dropped.
        Words longWords;
        for (char c = 'a'; c < 'a' + 12; ++c)
            longWords.push_back(std::string(99, c));
        d.AddIndex("noun", "long", {d.AddSynset("noun", longWords)});
        d.AddIndex("noun", "maxword", {d.AddSynset("noun", {std::string(256, 'm'), "maxword"})});
        d.AddIndex("noun", std::string(255, 'k'), {d.AddSynset("noun", {"k255"})});
        // The first offset lies past the end of the data; the lookup has to go on to the second
        // one.
        d.AddIndex("noun", "badoffset", {999999, carNoun2});
        folder_ = d.Write();
    }
    static std::string folder_;
};
std::string ThesaurusMini::folder_;

TEST_F(ThesaurusMini, Lookups)
{
    // Keys are matched in lower case with '_' for a blank, and the results get their blanks back.
    // For "car" the two noun synsets give car, auto, automobile and railcar, and the verb synset
    // then adds only motor, since its other words are already present.
    const struct {
        std::string word;
        Words want;
    } cases[] = {
        {"car", {"car", "auto", "automobile", "railcar", "motor"}},  // nouns first, each once
        {"CAR", {"car", "auto", "automobile", "railcar", "motor"}},
        {"Ice Cream", {"ice cream", "icecream"}},
        {"dozen", {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12"}},
        {"germanicus", {"Claudius", "Tiberius Claudius Drusus"}},  // file case kept
        {"participate", {"take part", "participate"}},             // "part/" ends "take_part/"
        {"head", {"head", "read", "write head"}},                  // '/' splits a word
        {"maxword", {std::string(256, 'm'), "maxword"}},
        {std::string(255, 'k'), {"k255"}},
        {std::string(256, 'k'), {}},
        {"badoffset", {"car", "railcar"}},
        {"nothere", {}},
        {"", {}},
        {"\xC3\xA9t\xC3\xA9", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(synonyms(folder_, c.word.c_str()), c.want) << c.word.substr(0, 20);
}

TEST_F(ThesaurusMini, FullBufferDropsTheCutEntry)
{
    const Words got = synonyms(folder_, "long");
    ASSERT_EQ(got.size(), 10u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], std::string(99, static_cast<char>('a' + i)));

    Thesaurus t(folder_.c_str(), "US-ASCII");
    char buffer[1024];
    // The filler makes a missing terminator visible, and the zero in the first byte makes the
    // buffer start as an empty string.
    std::memset(buffer, 'x', sizeof buffer);
    buffer[0] = '\0';
    t.LookupWord(buffer, sizeof buffer, "long", folder_.c_str());
    // Ten entries of 100 bytes take 1000, which leaves 23 bytes of the eleventh before the
    // terminator in the last place.
    EXPECT_EQ(std::strlen(buffer), 1023u);
    EXPECT_EQ(buffer[1022], 'k');  // the cut eleventh entry fills the rest, without '/'
}

TEST_F(ThesaurusMini, MissingFilesAreSkipped)
{
    // No adj or adv files at all; a folder that does not exist gives nothing.
    EXPECT_FALSE(synonyms(folder_, "car").empty());
    EXPECT_TRUE(synonyms(folder_ + "nowhere/", "car").empty());
    // The folder is a raw prefix.
    EXPECT_TRUE(synonyms(folder_.substr(0, folder_.size() - 1), "car").empty());

    Thesaurus t(folder_.c_str(), "US-ASCII");
    char buffer[64] = "";
    // The return value tells whether the data file could be opened, not whether words were found:
    // 0 for the missing adj file, 1 for the noun file although the offset is beyond its end and
    // the buffer stays empty.
    EXPECT_EQ(t.ReadSynset(buffer, sizeof buffer, (folder_ + "adj").c_str(), 0), 0u);
    EXPECT_EQ(t.ReadSynset(buffer, sizeof buffer, (folder_ + "noun").c_str(), 1 << 20), 1u);
    EXPECT_STREQ(buffer, "");
}

TEST_F(ThesaurusMini, DataFileWithoutItsIndexPartner)
{
    // A folder of its own, because removing noun.dat from the shared one would break the other
    // tests. The noun index still finds "car", and the lookup must carry on to the verb files.
    MiniDictionary d("thesaurus-nodata");
    d.AddIndex("noun", "car", {d.AddSynset("noun", {"car", "auto"})});
    d.AddIndex("verb", "car", {d.AddSynset("verb", {"drive"})});
    const std::string folder = d.Write();
    std::remove((folder + "noun.dat").c_str());
    EXPECT_EQ(synonyms(folder, "car"), (Words{"drive"}));
}

TEST(ThesaurusWord, AsciiTestIsOnTheFirstByte)
{
    Thesaurus t("/nowhere/", "US-ASCII");
    std::vector<cString> out;
    // The literal is split because a, b and c are hex digits and would otherwise be read as part
    // of the \x80 escape.
    t.GetSynonyms("\x80" "abc", out);
    EXPECT_FALSE(t.IsAsciiWord());
    t.GetSynonyms("abc\xFF", out);
    EXPECT_TRUE(t.IsAsciiWord());
    t.GetSynonyms(nullptr, out);
    EXPECT_TRUE(t.IsAsciiWord());
    EXPECT_TRUE(out.empty());
}

// Deterministic lemmas of 1 to 80 letters.
std::vector<std::string> makeLemmas(size_t count)
{
    // The set removes duplicates and returns the lemmas in byte order, the order that a bisection
    // over the file depends on.
    std::set<std::string> lemmas;
    unsigned state = 12345;
    // Unsigned overflow wraps by definition, so the sequence is the same everywhere. The callers
    // shift by 16 because the low bits of such a generator repeat quickly.
    auto next = [&state] { return state = state * 1103515245u + 12345u; };
    while (lemmas.size() < count) {
        const size_t length = 1 + (next() >> 16) % 80;
        std::string w;
        for (size_t i = 0; i < length; ++i)
            w += static_cast<char>("abcdefghijklmnopqrstuvwxyz_-."[(next() >> 16) % 29]);
        lemmas.insert(w);
    }
    return {lemmas.begin(), lemmas.end()};
}

TEST(ThesaurusIndex, BisectionFindsEveryLemma)
{
    const std::vector<std::string> lemmas = makeLemmas(2000);
    const std::string path = qxtest_ScratchDir("thesaurus-index") + "/noun.idx";
    {
        // Binary mode keeps line ends at one byte on each platform.
        std::ofstream f(path, std::ios::binary);
        f << "  1 header line  \n";
        for (size_t i = 0; i < lemmas.size(); ++i) {
            f << lemmas[i] << " n 1 1 @ 1 0";
            // Between 1 and 13 offsets per line, so line lengths vary and a bisection step can
            // land anywhere within one.
            for (size_t k = 0; k <= i % 13; ++k)
                f << " 0" << (1000000 + i * 13 + k);
            f << "  \n";
        }
        // The last line is long, so that bisection steps land inside it.
        f << "zzzzlast n 1 0 1 0";
        for (int k = 0; k < 60; ++k)
            f << " 12345678";
        f << "  \n";
    }
    FILE* f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Thesaurus t("", "US-ASCII");
    std::vector<std::string> all = lemmas;
    all.push_back("zzzzlast");
    const size_t longest = std::max_element(lemmas.begin(), lemmas.end(), [](auto& a, auto& b) {
                               return a.size() < b.size();
                           }) - lemmas.begin();
    // Makes sure that the generated set really reaches the upper length limit.
    EXPECT_EQ(lemmas[longest].size(), 80u);
    size_t found = 0;
    for (const std::string& lemma : all) {
        if (t.SearchIndex(lemma.c_str(), f) != 1) {
            ADD_FAILURE() << "not found: " << lemma;
            continue;
        }
        char field[1024];
        // Reads from where the search left the file. This moves the position, so the next search
        // must not rely on it.
        ASSERT_EQ(std::fscanf(f, "%1023s", field), 1);
        EXPECT_EQ(lemma, field);  // positioned at the start of its line
        ++found;
    }
    EXPECT_EQ(found, all.size());
    // These probe the edges: words from the header line, an extension of the last key, and "~",
    // which sorts behind all letters. The check below leaves out a key that the generator happened
    // to produce.
    for (const char* missing : {"", "1", "header", "a_missing_key~", "zzzzlast_", "~"}) {
        if (!std::binary_search(all.begin(), all.end(), std::string(missing))) {
            EXPECT_EQ(t.SearchIndex(missing, f), 0) << missing;
        }
    }
    std::fclose(f);
}

} // namespace
