/*
 * Checks the dispatch helpers for file names, charset names, file sizes, directory walks and DLP
 * filter options against fixed tables and real files. The file tests build small trees in scratch
 * directories, call one helper and then ask the system itself, through lstat, access, stat or
 * find, what is left. Links, a simulated delete fault and overlong paths mark where a walk has to
 * stop or carry on. The delete fault is set outside the test's own objects, so the test that sets
 * it also clears it.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <set>
#include <string>

#include "engine/QxScanOption.h"
#include "int_common/icu_fixtures/icu_test_support.h"
#include "int_common/src/DispatchUtil.h"
#include "platform/qx_unlink.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_FilterStruc.h"
#include "support/scratch_dir.h"

namespace {

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next line of the test runs; an existing file is overwritten.
void Touch(const std::string& path, const std::string& text = "x")
{
    std::ofstream(path, std::ios::binary) << text;
}

// Gives the command's standard output with its trailing newline. A failed popen gives an empty
// string, and the exit status is dropped.
std::string Output(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST(Util, ExtensionsRtfAndUtf16Names)
{
    struct Ext {
        const char* name;
        // A null want asks for a null return, which differs from an empty extension: "noext" gives
        // null, while "dot." gives "".
        const char* want;
    } exts[] = {{"a.tar.gz", "gz"}, {"noext", nullptr}, {"dot.", ""}, {".hidden", "hidden"}, {nullptr, nullptr}};
    for (const Ext& c : exts) {
        const char* got = GetFileExtension(c.name);
        if (c.want)
            EXPECT_STREQ(got, c.want) << c.name;
        else
            EXPECT_EQ(got, nullptr) << (c.name ? c.name : "NULL");
    }
    struct Text {
        const char* text;
        bool want;
    } rtf[] = {{"{\\rtf1\\ansi", true}, {"{\\RTF1", false}, {"{\\rt", false}, {"", false}, {nullptr, false}};
    for (const Text& c : rtf)
        EXPECT_EQ(IsRtfContent(c.text), c.want) << (c.text ? c.text : "NULL");
    // The rows pin exact case: "utf-16" and "ucs-2" count as UTF-16 names, "UTF-16" and "UCS-2" do
    // not.
    Text utf16[] = {{"utf-16le", true},   {"utf-16", true},    {"UTF16BE", true},       {"UTF16_LittleEndian", true},
                    {"UTF-16", false},    {"UTF-16LE", false}, {"ISO-10646-UCS-2", true}, {"csUnicode", true},
                    {"ibm-1200", true},   {"cp1200", true},    {"ucs-2", true},         {"UCS-2", false},
                    {"utf-8", false},     {nullptr, false}};
    for (const Text& c : utf16)
        EXPECT_EQ(IsUtf16CharsetName(c.text), c.want) << (c.text ? c.text : "NULL");
}

TEST(Util, FileSizesByPath)
{
    const std::string dir = qxtest_ScratchDir("dispatch_util_size");
    Touch(dir + "/empty", "");
    Touch(dir + "/five", "12345");
    // An empty file is 0 and a missing one -1, so the two can be told apart.
    EXPECT_EQ(GetFileSizeByPath((dir + "/empty").c_str()), 0);
    EXPECT_EQ(GetFileSizeByPath((dir + "/five").c_str()), 5);
    EXPECT_EQ(GetFileSizeByPath((dir + "/missing").c_str()), -1);
    EXPECT_EQ(GetFileSizeByPath(""), -1);

    QXT_REQUIRE_TOOL("truncate");
    QxRemovedFile big(dir + "/big");
    // 4294967306 is 2^32 + 10: a size cut to 32 bits would come back as 10.
    ASSERT_EQ(std::system(("truncate -s 4294967306 '" + big.path() + "'").c_str()), 0);
    const std::string bySize = Output("stat -c %s '" + big.path() + "'");
    EXPECT_EQ(GetFileSizeByPath(big.path().c_str()), std::atoll(bySize.c_str()));
    EXPECT_EQ(GetFileSizeByPath(big.path().c_str()), 4294967306ll);
}

TEST(Util, ListingWalksSubfoldersButNeverALink)
{
    const std::string dir = qxtest_ScratchDir("dispatch_util_list");
    const std::string tree = dir + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    Touch(tree + "/a.txt");
    Touch(tree + "/sub/b.txt");
    ASSERT_EQ(symlink(tree.c_str(), (tree + "/sub/loop").c_str()), 0);  // a cycle
    std::list<std::pair<std::string, std::string>> out;
    ASSERT_TRUE(ListFilesRecursive(out, tree, "tag"));
    std::set<std::string> paths;
    for (const auto& [path, tag] : out) {
        paths.insert(path);
        EXPECT_EQ(tag, "tag");
    }
    // The link is listed as an entry of its own and not entered. Sets are compared because the
    // order of directory entries is not fixed.
    EXPECT_EQ(paths, (std::set<std::string>{tree + "/a.txt", tree + "/sub/b.txt", tree + "/sub/loop"}));

    out.clear();
    ASSERT_TRUE(ListFilesRecursive(out, tree + "/sub/", "t"));
    std::set<std::string> withSlash;
    for (const auto& entry : out)
        withSlash.insert(entry.first);
    // The walker adds its own slash after the root, so a root ending in one gives a double slash
    // in the listed paths.
    EXPECT_EQ(withSlash, (std::set<std::string>{tree + "/sub//b.txt", tree + "/sub//loop"}));
    EXPECT_FALSE(ListFilesRecursive(out, dir + "/missing", "t"));
}

TEST(Util, DeletionRemovesTheTreeButNothingALinkPointsAt)
{
    const std::string dir = qxtest_ScratchDir("dispatch_util_delete");
    const std::string outside = dir + "/outside";
    const std::string tree = dir + "/tree";
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    Touch(outside + "/keep.txt");
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tree + "/sub").c_str(), 0755), 0);
    Touch(tree + "/sub/ro.txt");
    // On POSIX systems removing a file needs write permission on its directory, not on the file,
    // so this one must not stop the deletion.
    ASSERT_EQ(chmod((tree + "/sub/ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/link").c_str()), 0);
    ASSERT_EQ(symlink(tree.c_str(), (tree + "/loop").c_str()), 0);

    EXPECT_TRUE(DeleteDirectoryRecursive(tree));
    struct stat st;
    // lstat looks at the path itself, where stat would follow a link.
    EXPECT_NE(lstat(tree.c_str(), &st), 0);
    EXPECT_EQ(Output("find '" + outside + "' -type f"), outside + "/keep.txt\n");
    // The tree is gone by now, and deleting a missing directory reports false.
    EXPECT_FALSE(DeleteDirectoryRecursive(tree));
}

TEST(Util, DeletionGoesOnPastAFileThatStays)
{
    const std::string dir = qxtest_ScratchDir("dispatch_util_fault");
    const std::string tree = dir + "/tree";
    ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
    for (const char* name : {"a", "stays", "z"})
        Touch(tree + "/" + name);
    // The fault is matched against the whole path, so neither the scratch directory nor the other
    // files may have "stays" in their names.
    qx_SetDeleteFileFaultForTest([](const char* path) { return std::strstr(path, "stays") != nullptr; });
    const bool deleted = DeleteDirectoryRecursive(tree);
    // Cleared before the checks, so that no later deletion in this process meets the fault.
    qx_SetDeleteFileFaultForTest(nullptr);
    EXPECT_FALSE(deleted);
    EXPECT_NE(access((tree + "/a").c_str(), F_OK), 0);
    EXPECT_NE(access((tree + "/z").c_str(), F_OK), 0);
    EXPECT_EQ(access((tree + "/stays").c_str(), F_OK), 0);
}

// A path longer than the walkers' limit is refused, not cut to a shorter
// path that could name something else.
TEST(Util, DeletionRefusesPathsPastTheLimit)
{
    const std::string dir = qxtest_ScratchDir("dispatch_util_long");
    std::string path = dir + "/tree";
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    const std::string tree = path;
    // Each level adds 101 characters, so the loop ends with a path of 600 to 700. Every single
    // name stays at 100, short enough for mkdir to accept.
    while (path.size() < 600) {
        path += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    }
    Touch(path + "/deep.txt");
    EXPECT_FALSE(DeleteDirectoryRecursive(tree));
    // The refusal has to leave the deepest file in place, not just return false.
    EXPECT_EQ(access((path + "/deep.txt").c_str(), F_OK), 0);
}

TEST(Util, OnlyAComplianceFilterThatScansAttachmentsCounts)
{
    tagQxSDLPFilter scans{}, skips{};
    scans.fScanPart.bScanAttachment = 1;
    tagQxSFilterOption compliance{}, compliance2{}, other{};
    compliance.eOptionType = QX_FS_OPTION_DLP;
    compliance.pFilterStruc = &skips;
    compliance2.eOptionType = QX_FS_OPTION_DLP;
    compliance2.pFilterStruc = &scans;
    other.eOptionType = QX_FS_OPTION_DLP3;
    other.pFilterStruc = &scans;
    tagQxSFilterOption* filters[] = {&compliance, &other, &compliance2};
    QxScanOption set;
    set.ppFilters = filters;
    // With a count of 2 the set ends before compliance2: the DLP filter in it skips attachments,
    // and the one that scans them has type DLP3, which does not count. A count of 3 takes in
    // compliance2 and turns the answer to false.
    set.uiFilterCount = 2;
    EXPECT_TRUE(NoComplianceFilterScansAttachment(&set));
    set.uiFilterCount = 3;
    EXPECT_FALSE(NoComplianceFilterScansAttachment(&set));
    EXPECT_TRUE(NoComplianceFilterScansAttachment(nullptr));
    // The array lives on this stack, so the set lets go of it before it is destroyed.
    set.ppFilters = nullptr;
}

}  // namespace
