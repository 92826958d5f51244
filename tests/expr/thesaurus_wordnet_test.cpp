// Lookups in Debian's WordNet database, linked into a folder under the names
// the thesaurus expects; checked against fixed lists and against `wn`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "expr/Thesaurus.h"
#include "support/qx_tool.h"
#include "support/wordnet.h"

namespace {

using Words = std::vector<std::string>;

// Builds a Thesaurus on the folder, looks the word up and copies the result out by data and
// length. The object is new for each call, so one lookup can't influence the next, and the
// returned strings stay valid after it is destroyed.
Words synonyms(const std::string& folder, const std::string& word)
{
    Thesaurus t(folder.c_str(), "US-ASCII");
    std::vector<cString> out;
    t.GetSynonyms(word.c_str(), out);
    Words r;
    for (const cString& s : out)
        r.emplace_back(s.data, s.length);
    return r;
}

bool contains(const Words& words, const std::string& w)
{
    return std::find(words.begin(), words.end(), w) != words.end();
}

class ThesaurusWordnet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (qxtest_WordnetDir().empty())
            GTEST_SKIP() << "wordnet-base is not installed";
    }
};

TEST_F(ThesaurusWordnet, KnownWords)
{
    const std::string folder = qxtest_WordnetLinks("wordnet-all", {"noun", "verb", "adj", "adv"});
    EXPECT_EQ(synonyms(folder, "car"),
              (Words{"car", "auto", "automobile", "machine", "motorcar", "railcar", "railway car",
                     "railroad car", "gondola", "elevator car", "cable car"}));
    EXPECT_EQ(synonyms(folder, "Ice Cream"), (Words{"ice cream", "icecream"}));
    EXPECT_EQ(synonyms(folder, "pearson_product-moment_correlation_coefficient"),
              (Words{"product-moment correlation coefficient",
                     "Pearson product-moment correlation coefficient"}));
    EXPECT_FALSE(synonyms(folder, "tiberius_claudius_drusus_nero_germanicus").empty());

    const Words fast = synonyms(folder, "fast");
    // Asserted, not expected, because the checks below index up to 17 and would read past the end
    // of a shorter result.
    ASSERT_EQ(fast.size(), 18u);
    EXPECT_EQ(fast[0], "fast");
    EXPECT_EQ(fast[1], "fasting");  // the noun sense comes first
    EXPECT_EQ(fast[16], "fast(a)");
    EXPECT_EQ(fast[17], "tight");

    // Kept rule: "part/" already stands in the buffer at the end of a longer
    // entry, so "part" is left out.
    const Words brk = synonyms(folder, "break");
    EXPECT_EQ(brk.size(), 99u);
    EXPECT_FALSE(contains(brk, "part"));

    EXPECT_TRUE(synonyms(folder, "qxzzyq").empty());
    EXPECT_TRUE(synonyms(folder, std::string(256, 'a')).empty());
}

// The words of each synset of word in data.POS whose word count is count.
std::vector<Words> synsetsWithCount(const std::string& word, const std::string& pos, const std::string& count)
{
    const std::string src = qxtest_WordnetDir();
    std::ifstream index(src + "/index." + pos);
    std::vector<Words> found;
    // An index line holds the lemma, part of speech, synset count, pointer count, that many
    // pointer symbols, two sense counts and then the data offsets. The licence lines at the top
    // start with a number, so they don't match a word.
    for (std::string line; std::getline(index, line);) {
        std::istringstream in(line);
        std::string lemma, p;
        int synsets = 0, pointers = 0, senses = 0, tagged = 0;
        in >> lemma;
        if (lemma != word)
            continue;
        in >> p >> synsets >> pointers;
        for (int i = 0; i < pointers; ++i)
            in >> p;
        in >> senses >> tagged;
        // Binary mode, because the offsets in the index are byte positions in this file.
        std::ifstream data(src + "/data." + pos, std::ios::binary);
        for (long long offset; senses-- > 0 && in >> offset;) {
            data.seekg(offset);
            std::string skip, hex;
            // The record opens with its own offset, the lexicographer file number and the synset
            // type; the word count follows as two hex digits.
            data >> skip >> skip >> skip >> hex;
            if (hex != count)
                continue;
            Words words;
            // With count 0c this reads 12 pairs; the lex id after each word has to be consumed or
            // it would be taken for the next word.
            for (int i = 0; i < std::stoi(hex, nullptr, 16); ++i) {
                std::string w, lexid;
                data >> w >> lexid;
                std::replace(w.begin(), w.end(), '_', ' ');
                words.push_back(w);
            }
            found.push_back(words);
        }
    }
    return found;
}

TEST_F(ThesaurusWordnet, TwelveWordSynset)
{
    const std::string folder = qxtest_WordnetLinks("wordnet-bunco", {"noun", "verb", "adj", "adv"});
    // The expected sets come straight from the database files. 0c is 12 in hex, and a reader
    // taking it as decimal would stop after the 0 and see no words.
    const std::vector<Words> sets = synsetsWithCount("bunco", "noun", "0c");
    ASSERT_FALSE(sets.empty());
    const Words got = synonyms(folder, "bunco");
    for (const Words& set : sets) {
        ASSERT_EQ(set.size(), 12u);
        for (const std::string& w : set)
            EXPECT_TRUE(contains(got, w)) << w;
    }
}

// The words on the line after each "Sense N" line of `wn WORD -synsn -synsv`.
Words wnWords(const std::string& word)
{
    std::istringstream out(qxtest_Run("wn " + qxtest_Quote(word) + " -synsn -synsv 2>/dev/null"));
    Words words;
    bool next = false;
    for (std::string line; std::getline(out, line);) {
        if (next) {
            std::istringstream list(line);
            for (std::string w; std::getline(list, w, ',');) {
                // A piece made of blanks is erased whole, as npos erases to the end; the second
                // erase then gets npos + 1, which is 0, and works on an empty string.
                w.erase(0, w.find_first_not_of(' '));
                w.erase(w.find_last_not_of(" \r") + 1);
                if (!w.empty())
                    words.push_back(w);
            }
        }
        next = line.rfind("Sense ", 0) == 0;
    }
    return words;
}

// True when some entry is longer than w and ends with it: for "part", an entry "spare part" counts
// and "part" itself doesn't. It excuses the words dropped by the rule noted in KnownWords.
bool endsAnother(const Words& got, const std::string& w)
{
    for (const std::string& g : got)
        if (g.size() > w.size() && g.compare(g.size() - w.size(), w.size(), w) == 0)
            return true;
    return false;
}

// Compares both ways: a returned word must be on a Sense line, and a word on a Sense line must be
// returned or end a longer entry. Just nouns and verbs are linked in, to match the two options
// given to wn.
TEST_F(ThesaurusWordnet, AgreesWithWn)
{
    if (!qxtest_HaveTool("wn"))
        GTEST_SKIP() << "wn is not installed";
    const std::string folder = qxtest_WordnetLinks("wordnet-nv", {"noun", "verb"});
    for (const char* word : {"car", "run", "break", "take", "make", "cut", "house", "water", "play", "light",
                             "book", "set", "go", "time", "work", "point", "line", "hand", "love"}) {
        const Words got = synonyms(folder, word);
        const Words want = wnWords(word);
        // An empty list would let the loops below pass without comparing anything.
        ASSERT_FALSE(want.empty()) << word;
        ASSERT_FALSE(got.empty()) << word;
        for (const std::string& g : got)
            EXPECT_TRUE(contains(want, g)) << word << ": " << g << " is on no Sense line";
        for (const std::string& w : want) {
            if (!contains(got, w)) {
                EXPECT_TRUE(endsAnother(got, w)) << word << ": " << w << " missing";
            }
        }
    }
}

} // namespace
