/*
 * Tests how CFileHandler builds temporary names, creates unique files, makes backups and wraps the
 * stdio calls. Names depend on a random source, which the tests replace by a script to decide in
 * advance which names are tried. The temp folder is static state shared by all tests, so the
 * fixture puts it back after each one, along with the random source and the log settings.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "int_common/src/win32/win32_FileHandler.h"
#include "int_common/src/qxLog.h"
#include "platform/qx_file.h"
#include "support/qx_tool.h"

namespace fs = std::filesystem;

namespace {

// Scripted random source: hands out the values in order, then repeats the
// last; counts the draws.
std::vector<uint32_t> g_script;
// Goes on counting past the end of the script, so it gives the number of attempts even when the
// last value is being repeated.
size_t g_draws = 0;

uint32_t scripted()
{
    // The empty check comes first because size() - 1 would wrap around to a huge index.
    uint32_t v = g_script.empty() ? 0 : g_script[std::min(g_draws, g_script.size() - 1)];
    ++g_draws;
    return v;
}

class TempFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The scratch folder carries the name of the running test, which keeps the files of
        // different tests apart.
        dir = qxtest_ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        g_script.clear();
        g_draws = 0;
    }
    void TearDown() override
    {
        qx_SetTempNameRandomForTest(nullptr);
        CFileHandler::s_tempPath() = "./temp";
        qxDebugCaptureStop();
        qxDebugSet(false, 0);
    }
    // Starts the count at 0 again, so a test can use several scripts and check the draws of each.
    void script(std::vector<uint32_t> values)
    {
        g_script = std::move(values);
        g_draws = 0;
        qx_SetTempNameRandomForTest(scripted);
    }
    static std::string readAll(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static void writeFile(const std::string& path, const std::string& text)
    {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Counts everything directly inside the scratch folder, so a leftover or extra file is
    // noticed.
    size_t entries() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    std::string dir;
};

TEST_F(TempFile, MakeTempFileNameForms)
{
    struct Case {
        const char* folder;  // nullptr: the folder from process start
        const char* prefix;
        uint32_t a;
        uint32_t n;
        uint32_t random;
        const char* expected;
    };
    // With n = 0 the random part is printed without padding, as in "abc" or "0". With any other n
    // it is padded to four digits and n follows after ".tmp-". Four digits are a minimum, so
    // 0x10000 prints as 10000. A separator is added after "/var/q" but not after a folder that
    // ends in a slash or backslash, nor after an empty one.
    const Case cases[] = {
        {nullptr, "qxd", 0x12, 0, 0xabc, "./temp/qxd-0012-3456-abc.tmp"},
        {nullptr, "qxd", 0x12, 0, 0, "./temp/qxd-0012-3456-0.tmp"},
        {nullptr, "qxs", 0x12, 7, 5, "./temp/qxs-0012-3456-0005.tmp-0007"},
        {"/var/q/", "qxd", 0x12, 0, 0x1f, "/var/q/qxd-0012-3456-1f.tmp"},
        {"C:\\q\\", "qxd", 0x12, 0, 0x1f, "C:\\q\\qxd-0012-3456-1f.tmp"},
        {"/var/q", "qxd", 0x10000, 0x10000, 0x12345, "/var/q/qxd-10000-3456-12345.tmp-10000"},
        {"", "qxd", 0x12, 0, 0x1f, "qxd-0012-3456-1f.tmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Undoes the folder of the previous row, which the rows without one would otherwise
        // inherit.
        CFileHandler::s_tempPath() = "./temp";
        if (c.folder)
            CFileHandler::SetTempPath(c.folder);
        script({c.random});
        cString name = CFileHandler::MakeTempFileName(c.prefix, c.a, 0x3456, c.n);
        EXPECT_STREQ(name.data, c.expected);
        // This function just forms a name. Creating the file is left to GetUniqueTempFile.
        EXPECT_FALSE(qx_FileExists(name.data));
    }
}

// No script is installed, so the random part differs in every round. Twenty rounds make it
// likelier that short values turn up, which the counted form has to pad.
TEST_F(TempFile, MakeTempFileNameWithTheKernelSource)
{
    const std::regex plain(R"(^\./temp/qxd-0012-3456-[0-9a-f]+\.tmp$)");
    const std::regex counted(R"(-[0-9a-f]{4,}\.tmp-0007$)");
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(std::regex_search(CFileHandler::MakeTempFileName("qxd", 0x12, 0x3456, 0).data, plain));
        EXPECT_TRUE(std::regex_search(CFileHandler::MakeTempFileName("qxd", 0x12, 0x3456, 7).data, counted));
    }
}

TEST_F(TempFile, UniqueTempFileIsEmptyAndPrivate)
{
    CFileHandler::SetTempPath(dir.c_str());
    cString name = CFileHandler::GetUniqueTempFile("OPT");
    ASSERT_GT(name.length, 0);
    EXPECT_TRUE(std::regex_match(name.data, std::regex(dir + R"(/OPT[0-9a-f]+\.tmp)")));
    EXPECT_EQ(fs::file_size(name.data), 0u);
    if (qxtest_HaveTool("stat")) {
        // The file must be readable and writable by its owner alone from the start. The newline
        // belongs to stat's output.
        EXPECT_EQ(qxtest_Run("stat -c %a " + qxtest_Quote(name.data)), "600\n");
    } else {
        struct stat st;
        ASSERT_EQ(::stat(name.data, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // At most three prefix characters; a second call makes a second file.
    cString other = CFileHandler::GetUniqueTempFile("Zulu");
    EXPECT_TRUE(std::regex_match(other.data, std::regex(dir + R"(/Zul[0-9a-f]+\.tmp)")));
    EXPECT_EQ(entries(), 2u);
}

TEST_F(TempFile, PlantedNamesAreNeitherFollowedNorOverwritten)
{
    CFileHandler::SetTempPath(dir.c_str());
    std::string target = dir + "/target";
    writeFile(target, "target");
    fs::create_symlink(target, dir + "/OPT1.tmp");
    writeFile(dir + "/OPT2.tmp", "planted");
    // Decides the names in order: OPT1.tmp is a link, OPT2.tmp an ordinary file and OPT3.tmp is
    // free. Creation has to fail on an existing name of either sort and move on to the next draw,
    // so exactly three draws are used.
    script({1, 2, 3});
    cString name = CFileHandler::GetUniqueTempFile("OPT");
    EXPECT_EQ(std::string(name.data), dir + "/OPT3.tmp");
    EXPECT_EQ(g_draws, 3u);
    EXPECT_TRUE(fs::is_symlink(dir + "/OPT1.tmp"));
    EXPECT_EQ(readAll(target), "target");
    EXPECT_EQ(readAll(dir + "/OPT2.tmp"), "planted");
}

TEST_F(TempFile, TenFailedAttemptsGiveEmpty)
{
    // Every attempt meets a planted file.
    CFileHandler::SetTempPath(dir.c_str());
    writeFile(dir + "/OPT7.tmp", "planted");
    // The script repeats its last value, so all attempts try OPT7.tmp. After the tenth the call
    // gives up and returns an empty name.
    script({7});
    EXPECT_EQ(CFileHandler::GetUniqueTempFile("OPT").length, 0);
    EXPECT_EQ(g_draws, 10u);
    EXPECT_EQ(readAll(dir + "/OPT7.tmp"), "planted");

    // A folder that does not exist.
    CFileHandler::SetTempPath((dir + "/missing").c_str());
    // A missing folder is not told apart from a name that is taken, so it uses up the ten attempts
    // as well.
    script({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    EXPECT_EQ(CFileHandler::GetUniqueTempFile("OPT").length, 0);
    EXPECT_EQ(g_draws, 10u);
}

TEST_F(TempFile, EmptyFolderMeansTheCurrentFolder)
{
    // The working folder belongs to the whole process. It is restored right after the call, before
    // the checks, so that a failing check cannot leave later tests in the scratch folder.
    std::string previous = fs::current_path().string();
    fs::current_path(dir);
    CFileHandler::SetTempPath("");
    script({0x2a});
    cString name = CFileHandler::GetUniqueTempFile("dct");
    fs::current_path(previous);
    EXPECT_STREQ(name.data, "dct2a.tmp");
    EXPECT_TRUE(fs::exists(dir + "/dct2a.tmp"));
}

TEST_F(TempFile, SetTempPathLogsAMissingFolderAndKeepsIt)
{
    // The log must be on, with a limit above the message's level of 20, or the capture would stay
    // empty.
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    CFileHandler::SetTempPath(dir.c_str());
    EXPECT_TRUE(qxDebugCaptureTake().empty());
    EXPECT_EQ(std::string(CFileHandler::s_tempPath().data), dir);

    std::string missing = dir + "/nope";
    CFileHandler::SetTempPath(missing.c_str());
    auto lines = qxDebugCaptureTake();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 20);
    // rfind with position 0 is a prefix test. The rest of the line after "#<" is not compared.
    EXPECT_EQ(lines[0].text.rfind("CFileHandler::SetTempPath(); the directory " + missing + " does not exist! #<", 0),
              0u);
    // The path is stored although the folder is missing, so the folder may be created later.
    EXPECT_EQ(std::string(CFileHandler::s_tempPath().data), missing);
}

TEST_F(TempFile, SizesAndDirectories)
{
    std::string small = dir + "/small.txt";
    writeFile(small, "ab\ncd\n");
    EXPECT_EQ(CFileHandler::GetTextFileSize(small.c_str()), 6);
    // A missing file reports 0, the same as an empty one.
    EXPECT_EQ(CFileHandler::GetTextFileSize((dir + "/missing").c_str()), 0);

    const QxRemovedFile sparse(dir + "/sparse");
    const std::string& big = sparse.path();
    writeFile(big, "");
    // 3 GiB is 3221225472, more than a signed 32-bit number can hold. The cast comes first because
    // 3 << 30 would overflow an int.
    const int64_t threeGiB = int64_t(3) << 30;
    // Extending by truncate sets the size without writing the data, and the gap reads as zeros.
    ASSERT_EQ(::truncate(big.c_str(), threeGiB), 0);
    EXPECT_EQ(CFileHandler::GetTextFileSize(big.c_str()), threeGiB);
    FILE* f = CFileHandler::Open(big.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(CFileHandler::Seek(f, threeGiB - 1, 0), 0);
    EXPECT_EQ(CFileHandler::Tell(f), threeGiB - 1);
    char byte = 'x';
    EXPECT_EQ(CFileHandler::Read(&byte, 1, 1, f), 1u);
    EXPECT_EQ(byte, 0);
    // The end-of-file state is not set by reading the last byte but by the next read, which finds
    // nothing. Eof is therefore asked after it.
    EXPECT_EQ(CFileHandler::Read(&byte, 1, 1, f), 0u);
    EXPECT_NE(CFileHandler::Eof(f), 0);
    CFileHandler::Close(f);

    EXPECT_TRUE(CFileHandler::IsDirectory(dir.c_str()));
    EXPECT_FALSE(CFileHandler::IsDirectory(small.c_str()));
    EXPECT_FALSE(CFileHandler::IsDirectory((dir + "/missing").c_str()));
}

TEST_F(TempFile, BackupCopiesIntoTheTempFolder)
{
    std::string temp = dir + "/t";
    fs::create_directory(temp);
    CFileHandler::SetTempPath(temp.c_str());
    std::string source = dir + "/source.bin";
    // The length is passed because the content has a zero byte in the middle: 7 bytes of text with
    // its line feed, then 00, ff and the 5 bytes of " tail" make 14.
    std::string content("line 1\n\0\xff tail", 14);
    writeFile(source, content);
    cString copy = CFileHandler::BackupToTempFile(source.c_str());
    ASSERT_GT(copy.length, 0);
    EXPECT_TRUE(std::regex_match(copy.data, std::regex(temp + R"(/bak[0-9a-f]+\.tmp)")));
    EXPECT_EQ(readAll(copy.data), content);
}

TEST_F(TempFile, FailedBackupLeavesNoFile)
{
    std::string temp = dir + "/t";
    fs::create_directory(temp);
    CFileHandler::SetTempPath(temp.c_str());
    // Opening a folder for reading works on Linux and the first read then fails, so this reaches
    // the error path after the open.
    fs::create_directory(dir + "/folder");
    // A missing source, and one that opens but cannot be read.
    for (std::string source : {dir + "/missing", dir + "/folder"}) {
        SCOPED_TRACE(source);
        EXPECT_EQ(CFileHandler::BackupToTempFile(source.c_str()).length, 0);
        // Whichever step fails, no half-made backup may stay in the temp folder.
        EXPECT_TRUE(fs::is_empty(temp));
    }
    // No name could be made: nothing is read.
    CFileHandler::SetTempPath((dir + "/missing").c_str());
    EXPECT_EQ(CFileHandler::BackupToTempFile((dir + "/folder").c_str()).length, 0);
}

}  // namespace

// A writer learns how much reached the file, and whether the close kept it.
TEST_F(TempFile, WriteAndCloseReportWhatHappened)
{
    const std::string path = dir + "/w.bin";
    FILE* f = CFileHandler::Open(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const char data[] = "0123456789";
    // The result counts items and not bytes: five items of two bytes give 5.
    EXPECT_EQ(CFileHandler::Write(data, 2, 5, f), 5u);

    // Reports one item less than asked and writes nothing, which is why the file still has 10
    // bytes at the end.
    CFileHandler::SetWriteFunctionForTest([](const void*, size_t, size_t count, FILE*) { return count - 1; });
    EXPECT_EQ(CFileHandler::Write(data, 1, 10, f), 9u);
    // Taken out here because TearDown does not reset this hook.
    CFileHandler::SetWriteFunctionForTest(nullptr);
    EXPECT_EQ(CFileHandler::Close(f), 0);
    EXPECT_EQ(fs::file_size(path), 10u);

    // /dev/full takes the bytes into the stream buffer and refuses them at
    // the flush the close does.
    if (FILE* full = CFileHandler::Open("/dev/full", "wb")) {
        EXPECT_EQ(CFileHandler::Write(data, 1, 10, full), 10u);
        EXPECT_EQ(CFileHandler::Close(full), EOF);
    }
}
