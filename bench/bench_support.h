// Inputs the benchmarks share: files read whole and the lower-case words of
// Debian's word list; and the run of the benchmarks asked for.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <set>
#include <cctype>
#include <string>
#include <vector>

inline constexpr const char* kQxBenchWordList = "/usr/share/dict/american-english";

// The bytes of a file; "" when it cannot be read.
inline std::string qxbench_ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The licence texts of base-files, concatenated in byte order of their
// paths; "" when there are none.
inline std::string qxbench_LicenceTexts()
{
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/share/common-licenses", ec))
        if (e.is_regular_file())
            files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::string texts;
    for (const std::string& f : files)
        texts += qxbench_ReadAll(f);
    return texts;
}

// The distinct words of the word list made of a-z alone and at least
// minLength long, in byte order.
inline std::vector<std::string> qxbench_LowerCaseWords(size_t minLength)
{
    std::vector<std::string> words;
    std::istringstream list(qxbench_ReadAll(kQxBenchWordList));
    for (std::string w; std::getline(list, w);)
        if (w.size() >= minLength && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            words.push_back(w);
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

// The distinct lower-case words of at least minLength ASCII letters in text
// (in), and the dictionary's words of that length the text lacks (out).
inline void qxbench_WordsInAndOutOf(const std::string& text, size_t minLength, std::vector<std::string>& in,
                                    std::vector<std::string>& out)
{
    std::set<std::string> seen;
    std::string w;
    for (char c : text + " ") {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            if (w.size() >= minLength)
                seen.insert(w);
            w.clear();
        }
    }
    in.assign(seen.begin(), seen.end());
    out.clear();
    for (const std::string& word : qxbench_LowerCaseWords(minLength))
        if (!seen.count(word))
            out.push_back(word);
}

// count words, half drawn from a and half from b, with a fixed seed.
inline std::vector<std::string> qxbench_DrawHalfAndHalf(std::vector<std::string> a, std::vector<std::string> b,
                                                        size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::shuffle(a.begin(), a.end(), rng);
    std::shuffle(b.begin(), b.end(), rng);
    const size_t fromA = std::min(count / 2, a.size()), fromB = std::min(count - count / 2, b.size());
    std::vector<std::string> out(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(fromA));
    out.insert(out.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(fromB));
    return out;
}

// What BENCHMARK_MAIN does, for a main that does more first.
inline int qxbench_RunBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
