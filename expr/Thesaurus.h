// Synonym lookup in a dictionary folder in the WordNet layout: for each part
// of speech an index sorted by lemma ("noun.idx") and a data file of synonym
// sets ("noun.dat").
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "int_common/src/qxString.h"

class Thesaurus {
public:
    // The folder is a raw file-name prefix: it ends with the path separator.
    Thesaurus(const char* dictionaryFolder, const char* charset);

    // Appends the distinct words of every synonym set of word, in the order
    // noun, verb, adj, adv; the word itself is among them.
    void GetSynonyms(const char* word, std::vector<cString>& out);
    // Fills buffer (size bytes, always NUL-terminated) with "word/" entries.
    void LookupWord(char* buffer, uint32_t size, const char* word, const char* folder);
    // 1 with the index positioned at the start of the line whose lemma is
    // key, 0 when there is none or the file cannot be read.
    int SearchIndex(const char* key, FILE* index);
    // 1 when prefix + ".dat" opened (whatever was read), 0 when it did not.
    uint32_t ReadSynset(char* buffer, uint32_t size, const char* prefix, int64_t offset);
    // Words that begin with a byte of 0x80 or above: no dictionary is known
    // for any charset, so nothing is added.
    void LookupWordByCharset(char* buffer, uint32_t size);
    bool IsAsciiWord() const;

    cString m_strWord;
    cString m_strFolder;
    cString m_strCharset;
    std::map<std::string, std::string> m_mapCharsetDictionary;  // charset -> prefix
};
