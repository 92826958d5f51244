/*
 * Checks the cache that maps a key to an extracted text file, separately for each thread.
 * Recording a path hands the file over to the cache: clearing deletes it from disk, and so does
 * recording another path under the same key. The fixture gives each test a scratch folder and
 * clears the cache afterwards, so that no entry of the main thread reaches the next test.
 */
#include "dispatch/TextExtractCache.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>

#include "support/qx_tool.h"
#include "support/scratch_dir.h"

namespace {

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

class TextCache : public ::testing::Test {
protected:
    void SetUp() override { dir = qxtest_ScratchDir("textcache"); }
    void TearDown() override { clearTextExtractCacheFiles(); }
    std::string File(const std::string& name)
    {
        const std::string path = dir + "/" + name;
        qxtest_WriteFile(path, name);
        return path;
    }
    std::string dir;
};

TEST_F(TextCache, RecordLookUpAndClear)
{
    EXPECT_EQ(getCachedTextFile("never"), nullptr);
    clearTextExtractCacheFiles();  // nothing recorded: nothing happens
    const std::string a = File("a.txt"), b = File("b.txt");
    updateCacheFileMappingInfo("/in/a.doc_100", a.c_str());
    updateCacheFileMappingInfo("0x1000_20", b.c_str());
    // Must stop the test on null, because the next line builds a string from the pointer.
    ASSERT_NE(getCachedTextFile("/in/a.doc_100"), nullptr);
    EXPECT_EQ(std::string(getCachedTextFile("/in/a.doc_100")), a);
    EXPECT_EQ(std::string(getCachedTextFile("0x1000_20")), b);
    clearTextExtractCacheFiles();
    EXPECT_EQ(getCachedTextFile("/in/a.doc_100"), nullptr);
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(b));
    clearTextExtractCacheFiles();
}

TEST_F(TextCache, TheSamePathTwiceKeepsOneEntry)
{
    const std::string a = File("a.txt");
    updateCacheFileMappingInfo("k", a.c_str());
    // Recording the same path again must not count as replacing it, or the file still in use would
    // be deleted.
    updateCacheFileMappingInfo("k", a.c_str());
    EXPECT_EQ(std::string(getCachedTextFile("k")), a);
    EXPECT_TRUE(Exists(a));
}

TEST_F(TextCache, ASupersededFileIsDeletedNotOrphaned)
{
    const std::string a = File("a.txt"), b = File("b.txt");
    updateCacheFileMappingInfo("k", a.c_str());
    updateCacheFileMappingInfo("k", b.c_str());
    EXPECT_EQ(std::string(getCachedTextFile("k")), b);
    EXPECT_FALSE(Exists(a));
    clearTextExtractCacheFiles();
    EXPECT_FALSE(Exists(b));
}

TEST_F(TextCache, KeysAreTakenWhole)
{
    // Long keys with content identities are never cut or parsed.
    const std::string base = "0x7f00001000_20_" + std::string(600, 'd');
    const std::string a = File("a.txt"), b = File("b.txt");
    updateCacheFileMappingInfo((base + "1").c_str(), a.c_str());
    updateCacheFileMappingInfo((base + "2").c_str(), b.c_str());
    EXPECT_EQ(std::string(getCachedTextFile((base + "1").c_str())), a);
    EXPECT_EQ(std::string(getCachedTextFile((base + "2").c_str())), b);
    EXPECT_EQ(getCachedTextFile(base.c_str()), nullptr);
}

TEST_F(TextCache, AnotherThreadSeesNothingAndClearsNothing)
{
    const std::string a = File("a.txt");
    updateCacheFileMappingInfo("k", a.c_str());
    // Starts as something other than null, so a null afterwards can only come from the look-up in
    // the other thread.
    const char* seen = "unset";
    std::thread other([&] {
        seen = getCachedTextFile("k");
        clearTextExtractCacheFiles();
    });
    other.join();
    EXPECT_EQ(seen, nullptr);
    EXPECT_TRUE(Exists(a));
    EXPECT_NE(getCachedTextFile("k"), nullptr);
}

}  // namespace
