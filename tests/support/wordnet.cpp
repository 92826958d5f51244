/*
 * Looks up the installed WordNet in dpkg's file list and links its files into a scratch folder
 * under the names the tests use.
 */
#include "support/wordnet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "support/qx_tool.h"
#include "support/scratch_dir.h"

std::string qxtest_WordnetDir()
{
    if (!qxtest_HaveTool("dpkg"))
        return {};
    std::istringstream files(qxtest_Run("dpkg -L wordnet-base 2>/dev/null"));
    for (std::string line; std::getline(files, line);) {
        const std::string tail = "/index.noun";
        // The longer-than test keeps the returned folder from being empty, which would read as not
        // found.
        if (line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return line.substr(0, line.size() - tail.size());
    }
    return {};
}

std::string qxtest_WordnetLinks(const std::string& name, const std::vector<const char*>& parts)
{
    const std::string src = qxtest_WordnetDir();
    const std::string dir = qxtest_ScratchDir(name);
    for (const char* p : parts) {
        // symlink() does not look at its target, so links are made even when the source folder is
        // empty.
        EXPECT_EQ(::symlink((src + "/index." + p).c_str(), (dir + "/" + p + ".idx").c_str()), 0);
        EXPECT_EQ(::symlink((src + "/data." + p).c_str(), (dir + "/" + p + ".dat").c_str()), 0);
    }
    return dir + "/";
}
