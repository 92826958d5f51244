// A thesaurus folder in the WordNet layout written by a test, with exact
// byte offsets. Every file begins with a licence-like header line.
#pragma once

#include <map>
#include <string>
#include <vector>

class MiniDictionary {
public:
    // A fresh folder under the test scratch area.
    explicit MiniDictionary(const std::string& name);

    // Appends a synset line to pos.dat and returns its offset. The word count
    // is written in two hex digits unless given.
    long long AddSynset(const std::string& pos, const std::vector<std::string>& words,
                        const char* count = nullptr);
    // An index line: lemma, pos letter, counts, pointer symbols, offsets.
    void AddIndex(const std::string& pos, const std::string& lemma, const std::vector<long long>& offsets,
                  const std::vector<std::string>& pointers = {"@", "~"});
    // Writes the files (parts of speech without entries get none) and
    // returns the folder with its trailing '/'.
    std::string Write() const;

private:
    std::string dir_;
    std::map<std::string, std::string> data_;
    std::map<std::string, std::map<std::string, std::string>> index_;
};
