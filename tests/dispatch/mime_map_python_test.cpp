// Name values of generated Content-Type and Content-Disposition headers
// against python3's email package.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dispatch/FilterDispatcher.h"
#include "support/scratch_dir.h"

namespace {

// Reads one case per line, two header values with a tab between them, and prints name and filename
// the same way. A missing parameter prints as an empty string, so the C++ side can compare strings
// without a separate mark for "absent".
const char kScript[] = R"(
import sys
from email.message import Message
for line in open(sys.argv[1], encoding='ascii'):
    ct, cd = line.rstrip('\n').split('\t')
    m = Message()
    m['Content-Type'] = ct
    m['Content-Disposition'] = cd
    name = m.get_param('name')
    filename = m.get_param('filename', header='content-disposition')
    print((name or '') + '\t' + (filename or ''))
)";

// Builds header values from a seeded engine, so one seed and one order of calls give the same
// cases again within one standard library.
class Generator {
public:
    explicit Generator(uint32_t seed) : rng(seed) {}

    std::string header(const char* kind, const char* nameParam)
    {
        std::string out = kind;
        std::vector<std::string> params = {"charset", "x-a", "size"};
        // Three headers in four carry the name parameter, at a random place from first to last
        // among the three others.
        if (pick(4) != 0)
            params.insert(params.begin() + int(pick(params.size() + 1)), nameParam);
        for (const std::string& p : params) {
            // The comparison is by content. Other parameters are dropped half of the time, while
            // the name parameter stays once it was inserted.
            if (p != nameParam && pick(2) == 0)
                continue;
            out += ";" + std::string(pick(3), ' ') + p + "=" + value();
        }
        return out;
    }

private:
    // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around at 0.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

    std::string value()
    {
        static const std::string plain = "abcxyz0189._-";
        static const std::string quoted = "abcxyz0189._- ;=,";
        const bool isQuoted = pick(2) == 0;
        const std::string& set = isQuoted ? quoted : plain;
        std::string v;
        const size_t n = 1 + pick(12);
        for (size_t i = 0; i < n; ++i) {
            char c = set[pick(set.size())];
            // A blank at either end becomes q, so no result depends on how a parser trims quoted
            // values.
            if (c == ' ' && (i == 0 || i + 1 == n))
                c = 'q';
            v += c;
        }
        return isQuoted ? "\"" + v + "\"" : v;
    }

    std::mt19937 rng;
};

TEST(MimeMapPython, NameValuesMatchEmailPackage)
{
    if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::string dir = qxtest_ScratchDir("mime_map_python");
    Generator gen(20240611);
    std::vector<std::pair<std::string, std::string>> cases;
    std::ofstream(dir + "/check.py") << kScript;
    {
        // The inner scope closes the stream, so the cases are on disk before python3 reads them.
        std::ofstream in(dir + "/cases.txt");
        for (int i = 0; i < 400; ++i) {
            cases.emplace_back(gen.header("application/octet-stream", "name"), gen.header("attachment", "filename"));
            in << cases.back().first << '\t' << cases.back().second << '\n';
        }
    }
    const std::string command = "python3 '" + dir + "/check.py' '" + dir + "/cases.txt'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_TRUE(pipe);
    std::string answer;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        answer.append(buf, n);
    ASSERT_EQ(pclose(pipe), 0);

    std::istringstream lines(answer);
    std::string line;
    size_t withName = 0;
    // Answers carry no key; they belong to the cases by line order alone.
    for (const auto& [ct, cd] : cases) {
        ASSERT_TRUE(std::getline(lines, line));
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        QxEmbeddedHeaderMap headers;
        headers["content-type"] = ct.c_str();
        headers["content-disposition"] = cd.c_str();
        CFilterEmbeddedAttachment part;
        CFilterDispatcher().ConvertMimeToQdrxFormat(headers, part);
        std::string name;
        std::string fileName;
        for (const auto& [k, v] : part.headers) {
            if (std::string(k.data) == "content-type/name")
                name = v.data;
            if (std::string(k.data) == "content-disposition/filename")
                fileName = v.data;
        }
        EXPECT_EQ(name, line.substr(0, tab)) << ct;
        EXPECT_EQ(fileName, line.substr(tab + 1)) << cd;
        withName += !name.empty();
    }
    // Values have at least one character and about three quarters of the cases have a name. This
    // bound catches a run where both sides merely agree on empty strings.
    EXPECT_GT(withName, cases.size() / 2);
}

} // namespace
