/*
 * Pins the text that MakeEntityKey builds for a medium: address or path, an underscore and the
 * size in decimal. When the second argument asks for the cache, a memory key also gains the MD5 of
 * its bytes, checked here against md5sum, and the key of an existing file gains a part that
 * changes with its modification time or inode. Media of another type give an empty key.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "int_common/src/EntityKey.h"
#include "int_common/src/Media.h"
#include "support/qx_tool.h"

namespace {

std::string AddressText(const void* p)
{
    char text[64];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

// md5sum's digest of the file.
std::string Md5Sum(const std::string& path)
{
    int status = -1;
    const std::string out = qxtest_Run("md5sum " + qxtest_Quote(path), &status);
    EXPECT_EQ(status, 0);
    return out.substr(0, 32);
}

void SetMtime(const std::string& path, time_t seconds, long ns)
{
    // The first entry is the access time, the second the modification time. The nanoseconds let
    // two versions within one second be told apart.
    const timespec times[2] = {{seconds, ns}, {seconds, ns}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Reports type 3 and one readable byte, so that an empty key comes from the type and not from
// missing data.
class OtherMedium : public CMediaBase {
public:
    const void* GetData() const override { return "x"; }
    uint64_t GetSize() const override { return 1; }
    uint32_t GetType() const override { return 3; }
};

// The second size, 0x140000000, is 5368709120; kept in 32 bits it would come out as 1073741824.
TEST(EntityKey, AMemoryKeyIsTheAddressAndTheSizeIn64Bits)
{
    const char block[] = "some text";
    EXPECT_EQ(MakeEntityKey(CMemoryMedia(block, 9), false), AddressText(block) + "_9");
    // The size is never read as an int: nothing of the block is touched
    // without the cache.
    EXPECT_EQ(MakeEntityKey(CMemoryMedia(block, 0x140000000ULL), false), AddressText(block) + "_5368709120");
    EXPECT_EQ(MakeEntityKey(CMemoryMedia(block, 0), false), AddressText(block) + "_0");
}

TEST(EntityKey, AFileKeyIsThePathAndTheSizeAndIsNeverCut)
{
    const std::string folder = qxtest_ScratchDir("entity_key");
    const std::string path = folder + "/a.txt";
    qxtest_WriteFile(path, "12345");
    EXPECT_EQ(MakeEntityKey(CFileMedia(path.c_str()), false), path + "_5");
    // A name of 3000 characters is longer than Linux file systems commonly allow, so there is no
    // such file: the size reads as 0 and even the cache adds no further part.
    const std::string longPath = folder + "/" + std::string(3000, 'n');
    EXPECT_EQ(MakeEntityKey(CFileMedia(longPath.c_str()), false), longPath + "_0");
    EXPECT_EQ(MakeEntityKey(CFileMedia(longPath.c_str()), true), longPath + "_0");
}

TEST(EntityKey, AFileAbove4GiBKeepsItsWholeSize)
{
    // Sparse: ftruncate sets the length without writing data. 4294967306 is 2^32 + 10, so a size
    // cut to 32 bits would end the key in _10.
    const QxRemovedFile sparse(qxtest_ScratchDir("entity_key") + "/sparse.bin");
    const int fd = open(sparse.path().c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Kept in a variable so that the descriptor is closed before ASSERT_TRUE can leave the test.
    const bool sized = ftruncate(fd, 4294967306LL) == 0;
    close(fd);
    ASSERT_TRUE(sized);
    EXPECT_EQ(MakeEntityKey(CFileMedia(sparse.path().c_str()), false), sparse.path() + "_4294967306");
}

TEST(EntityKey, AnotherMediaTypeHasNoKey)
{
    EXPECT_EQ(MakeEntityKey(OtherMedium(), false), "");
    EXPECT_EQ(MakeEntityKey(OtherMedium(), true), "");
}

TEST(EntityKey, WithTheCacheOtherBytesAtTheSameAddressGetAnotherKey)
{
    if (!qxtest_HaveTool("md5sum"))
        GTEST_SKIP() << "md5sum (coreutils) missing";
    const std::string folder = qxtest_ScratchDir("entity_key");
    char block[] = "first content";
    const std::string base = AddressText(block) + "_13";
    qxtest_WriteFile(folder + "/first", block);
    const std::string first = MakeEntityKey(CMemoryMedia(block, 13), true);
    EXPECT_EQ(first, base + "_" + Md5Sum(folder + "/first"));
    EXPECT_EQ(MakeEntityKey(CMemoryMedia(block, 13), true), first);
    // Address and size stay the same, so the digest has to make the difference.
    block[0] = 'F';
    const std::string second = MakeEntityKey(CMemoryMedia(block, 13), true);
    EXPECT_NE(second, first);
    EXPECT_EQ(second.substr(0, base.size()), base);
}

TEST(EntityKey, TheDigestOfPiecesIsTheDigestOfTheWhole)
{
    if (!qxtest_HaveTool("md5sum"))
        GTEST_SKIP() << "md5sum (coreutils) missing";
    const std::string folder = qxtest_ScratchDir("entity_key");
    std::string bytes;
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>(i * 7 + 3);
    qxtest_WriteFile(folder + "/bytes", bytes);
    const std::string expected = Md5Sum(folder + "/bytes");
    // Pieces of one byte, of less than and exactly MD5's 64-byte block, one short of the 1000
    // bytes, all of them at once, and far more than there are.
    for (uint32_t piece : {1u, 7u, 64u, 999u, 1000u, 1u << 30})
        EXPECT_EQ(Md5HexOf(bytes.data(), bytes.size(), piece), expected) << piece;
    qxtest_WriteFile(folder + "/empty", "");
    EXPECT_EQ(Md5HexOf(nullptr, 0), Md5Sum(folder + "/empty"));
}

TEST(EntityKey, WithTheCacheAFileRewrittenInPlaceGetsAnotherKey)
{
    const std::string path = qxtest_ScratchDir("entity_key") + "/doc.docx";
    qxtest_WriteFile(path, "version one");
    SetMtime(path, 1700000000, 100);
    const std::string first = MakeEntityKey(CFileMedia(path.c_str()), true);
    // The 3 characters behind the path are "_11", for the 11 bytes of "version one"; whatever
    // follows them was added by the cache.
    EXPECT_EQ(first.substr(0, path.size() + 3), path + "_11");
    EXPECT_GT(first.size(), path.size() + 3);
    EXPECT_EQ(MakeEntityKey(CFileMedia(path.c_str()), true), first);

    // Same size, same inode; only the time tells them apart.
    std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "version two";
    SetMtime(path, 1700000000, 200);
    const std::string second = MakeEntityKey(CFileMedia(path.c_str()), true);
    EXPECT_NE(second, first);
    EXPECT_EQ(second.substr(0, path.size() + 3), path + "_11");

    // Another file of the same size at the same path: a new inode.
    const std::string moved = path + ".old";
    // Renaming keeps the old file alive, so its inode number cannot be given to the new file at
    // this path.
    ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
    qxtest_WriteFile(path, "version two");
    // The same time as the version before, so that the modification time cannot explain a new key.
    SetMtime(path, 1700000000, 200);
    EXPECT_NE(MakeEntityKey(CFileMedia(path.c_str()), true), second);
}

}  // namespace
