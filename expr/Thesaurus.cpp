/*
 * Finds a word's synonyms in the dictionary files and returns them as separate strings.
 * GetSynonyms passes one fixed buffer down; LookupWord normalises the word and, for each part of
 * speech, has SearchIndex place the index at the word's line, reads the set offsets there and lets
 * ReadSynset append each set's words. As the buffer is shared, repeats are dropped across sets and
 * parts of speech, and what does not fit is lost.
 */
#include "expr/Thesaurus.h"

#include <cstring>
#include <memory>

namespace {

const char* const kPartsOfSpeech[] = {"noun", "verb", "adj", "adv"};
constexpr size_t kMaxWordLength = 255;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// Binary mode keeps fseek and ftell in plain byte offsets, which both the search and the offsets
// stored in the index need.
File openRead(const std::string& path)
{
    return File(std::fopen(path.c_str(), "rb"));
}

// Skips one blank-separated field; false at the end of the file.
bool skipField(FILE* f)
{
    char field[1024];
    return std::fscanf(f, "%1023s", field) == 1;
}

// Reads base 10 whatever the leading zeros, so a zero-padded offset is not taken for octal.
bool readDecimal(FILE* f, long long& value)
{
    return std::fscanf(f, "%lld", &value) == 1;
}

} // namespace

Thesaurus::Thesaurus(const char* dictionaryFolder, const char* charset)
    : m_strFolder(dictionaryFolder ? dictionaryFolder : ""), m_strCharset(charset ? charset : "")
{
}

bool Thesaurus::IsAsciiWord() const
{
    return static_cast<unsigned char>(m_strWord.data[0]) < 0x80;
}

void Thesaurus::GetSynonyms(const char* word, std::vector<cString>& out)
{
    m_strWord = word ? word : "";
    // Must start empty, because ReadSynset appends after the text it finds here.
    char buffer[1024] = {};
    if (IsAsciiWord())
        LookupWord(buffer, sizeof buffer, m_strWord.data, m_strFolder.data);
    else
        LookupWordByCharset(buffer, sizeof buffer);

    // A piece without its '/' was cut at the end of the buffer: dropped.
    const char* start = buffer;
    for (const char* slash; (slash = std::strchr(start, '/')) != nullptr; start = slash + 1) {
        cString piece;
        piece.Assign(start, static_cast<int32_t>(slash - start));
        out.push_back(std::move(piece));
    }
}

void Thesaurus::LookupWordByCharset(char* /*buffer*/, uint32_t /*size*/)
{
    // No operation fills m_mapCharsetDictionary and the index layout of such
    // dictionaries is not settled: words outside ASCII get no synonyms.
}

void Thesaurus::LookupWord(char* buffer, uint32_t size, const char* word, const char* folder)
{
    if (!buffer || size == 0 || !word || !folder)
        return;
    const size_t length = std::strlen(word);
    if (length > kMaxWordLength)
        return;
    char key[kMaxWordLength + 1];
    // Copies the NUL too, hence the array's extra byte. "Motor Car" becomes "motor_car", the
    // spelling compared with the index.
    for (size_t i = 0; i <= length; ++i) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        else if (c == ' ')
            c = '_';
        key[i] = c;
    }

    for (const char* pos : kPartsOfSpeech) {
        const std::string prefix = std::string(folder) + pos;
        File index = openRead(prefix + ".idx");
        if (!index || !SearchIndex(key, index.get()))
            continue;
        // A line "car n 2 1 @ 2 0 100 200" is read as three fields skipped, one pointer, its
        // symbol "@" skipped, two senses, one field skipped, then the offsets 100 and 200.
        long long pointers = 0;
        long long senses = 0;
        if (!skipField(index.get()) || !skipField(index.get()) || !skipField(index.get()) ||
            !readDecimal(index.get(), pointers))
            continue;
        bool ok = true;
        for (long long i = 0; ok && i < pointers; ++i)
            ok = skipField(index.get());
        if (!ok || !readDecimal(index.get(), senses) || !skipField(index.get()))
            continue;
        for (long long i = 0; i < senses; ++i) {
            long long offset = 0;
            if (!readDecimal(index.get(), offset))
                break;
            ReadSynset(buffer, size, prefix.c_str(), offset);
        }
    }

    // Done last, since ReadSynset finds repeats by their raw spelling: "motor car/" in the buffer
    // would not match a second "motor_car/".
    for (uint32_t i = 0; i < size && buffer[i]; ++i)
        if (buffer[i] == '_')
            buffer[i] = ' ';
}

// Bisects byte offsets, not lines, so the file must be sorted in strcmp order. Each probe lands
// inside a line, drops the rest of it and compares the first field of the next one; a key that
// sorts after that field moves lo up, otherwise hi comes down.
int Thesaurus::SearchIndex(const char* key, FILE* index)
{
    if (!key || !index || std::fseek(index, 0, SEEK_END) != 0)
        return 0;
    long long lo = 0;
    long long hi = std::ftell(index);
    if (hi < 0)
        return 0;
    char line[1024];
    char field[1024];
    // mid lies strictly between lo and hi, so every step narrows the range.
    while (hi - lo > 1) {
        const long long mid = lo + (hi - lo) / 2;
        if (std::fseek(index, static_cast<long>(mid), SEEK_SET) != 0)
            return 0;
        int cmp = -1;  // past the last line: the key sorts before
        if (std::fgets(line, sizeof line, index)) {
            const long lineStart = std::ftell(index);
            if (lineStart < 0)
                return 0;
            if (std::fscanf(index, "%1023s", field) == 1) {
                cmp = std::strcmp(key, field);
                if (cmp == 0)
                    return std::fseek(index, lineStart, SEEK_SET) == 0 ? 1 : 0;
            } else if (std::ferror(index)) {
                return 0;
            }
        } else if (std::ferror(index)) {
            return 0;
        }
        if (cmp > 0)
            lo = mid;
        else
            hi = mid;
    }
    return 0;
}

uint32_t Thesaurus::ReadSynset(char* buffer, uint32_t size, const char* prefix, int64_t offset)
{
    if (!buffer || size == 0 || !prefix)
        return 0;
    File data = openRead(std::string(prefix) + ".dat");
    if (!data)
        return 0;
    // Two hex digits: "0a" means ten words. With a bad offset or header it is zero, and the call
    // still returns 1.
    unsigned count = 0;
    if (offset < 0 || std::fseek(data.get(), static_cast<long>(offset), SEEK_SET) != 0 ||
        std::fscanf(data.get(), "%*s %*s %*s %2x", &count) != 1)
        count = 0;

    size_t used = std::strlen(buffer);
    char entry[256 + 2];
    for (unsigned i = 0; i < count && used + 1 < size; ++i) {
        if (std::fscanf(data.get(), "%256s", entry) != 1)
            break;
        std::fscanf(data.get(), "%*1x");  // lexical id
        std::strcat(entry, "/");
        // A plain substring test: an entry that ends another one is left out too.
        if (std::strstr(buffer, entry))
            continue;
        size_t n = std::strlen(entry);
        // With size 1024 and 1020 bytes used, "car/" is cut to "car", which GetSynonyms then drops
        // for want of its slash.
        if (n > size - 1 - used)
            n = size - 1 - used;
        std::memcpy(buffer + used, entry, n);
        used += n;
        buffer[used] = '\0';
    }
    return 1;
}
