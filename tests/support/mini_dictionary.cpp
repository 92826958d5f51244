/*
 * Builds the data and index files of a small thesaurus in memory and writes them out at the end.
 * AddSynset comes first, as the offsets it returns are what AddIndex puts in its lines; Write then
 * stores both maps, one file for each part of speech.
 */
#include "support/mini_dictionary.h"

#include <cstdio>
#include <fstream>

#include "support/qx_tool.h"

MiniDictionary::MiniDictionary(const std::string& name) : dir_(qxtest_ScratchDir(name) + "/") {}

long long MiniDictionary::AddSynset(const std::string& pos, const std::vector<std::string>& words,
                                    const char* count)
{
    std::string& data = data_[pos];
    if (data.empty())
        data = "  1 A licence line, as the real files have.  \n";
    // The size so far is the byte position of the new line. The header takes 46 bytes, so the
    // first synset starts at 46 and is written as 00000046.
    const long long offset = static_cast<long long>(data.size());
    char head[64];
    // Ten words are counted as 0a. A given count is copied as it stands, even if it differs from
    // the number of words.
    if (count)
        std::snprintf(head, sizeof head, "%08lld 05 n %s", offset, count);
    else
        std::snprintf(head, sizeof head, "%08lld 05 n %02zx", offset, words.size());
    data += head;
    for (size_t i = 0; i < words.size(); ++i)
        data += " " + words[i] + " " + std::to_string(i % 10);
    data += " 001 @ 00001740 n 0000 | a gloss  \n";
    return offset;
}

void MiniDictionary::AddIndex(const std::string& pos, const std::string& lemma,
                              const std::vector<long long>& offsets, const std::vector<std::string>& pointers)
{
    std::string line = lemma + " " + pos.substr(0, 1) + " " + std::to_string(offsets.size()) + " " +
                       std::to_string(pointers.size());
    for (const std::string& p : pointers)
        line += " " + p;
    line += " " + std::to_string(offsets.size()) + " 0";
    for (long long o : offsets) {
        char buf[24];
        std::snprintf(buf, sizeof buf, " %08lld", o);
        line += buf;
    }
    // A second call with the same lemma replaces its line.
    index_[pos][lemma] = line + "  \n";
}

std::string MiniDictionary::Write() const
{
    for (const auto& [pos, lines] : index_) {
        std::ofstream f(dir_ + pos + ".idx", std::ios::binary);
        f << "  1 This header line is never matched.  \n";
        for (const auto& [lemma, line] : lines)  // std::map: byte order, as strcmp
            f << line;
    }
    for (const auto& [pos, data] : data_)
        std::ofstream(dir_ + pos + ".dat", std::ios::binary) << data;
    return dir_;
}
