/*
 * Tests the two kinds of media, a memory block and a file named by its path, and the CMediaHolder
 * that owns one. A medium reports its data pointer, size and type; for a file the data is the path
 * text, not the contents. The holder test counts destructor runs through g_deleted and looks at
 * the disk to tell deletion of the medium from disposal of its content.
 */
#include "int_common/src/Media.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <unistd.h>

#include "int_common/src/ReadBuf.h"
#include "support/qx_tool.h"

namespace {

bool exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

TEST(Media, MemoryMediumIsTheBlock)
{
    const char block[] = "abc";
    CMemoryMedia m(block, 3);
    // Compares addresses, not text: the medium must hand back the caller's block.
    EXPECT_EQ(m.GetData(), block);
    EXPECT_EQ(m.GetSize(), 3u);
    EXPECT_EQ(m.GetType(), 1u);
}

TEST(Media, FileMediumIsMeasuredOnce)
{
    std::string dir = qxtest_ScratchDir("media_file");
    std::string path = dir + "/f.bin";
    std::ofstream(path, std::ios::binary) << std::string(1000, 'x');
    CFileMedia m(path.c_str());
    // The file grows to 1004 bytes after construction, yet the medium must still report 1000.
    std::ofstream(path, std::ios::app) << "more";
    EXPECT_EQ(m.GetSize(), 1000u);
    EXPECT_STREQ(static_cast<const char*>(m.GetData()), path.c_str());
    EXPECT_EQ(m.GetType(), 2u);

    CFileMedia missing((dir + "/none").c_str());
    EXPECT_EQ(missing.GetSize(), 0u);
    EXPECT_EQ(missing.GetType(), 2u);
    // A directory counts as size 0, just like a missing file.
    EXPECT_EQ(CFileMedia(dir.c_str()).GetSize(), 0u);
    CFileMedia null(nullptr);
    EXPECT_STREQ(static_cast<const char*>(null.GetData()), "");
    EXPECT_EQ(null.GetSize(), 0u);

    // A UTF-8 path that is not ASCII is opened by its bytes.
    std::string utf8 = dir + "/\xc3\xa9t\xc3\xa9.bin";
    std::ofstream(utf8, std::ios::binary) << "12345";
    EXPECT_EQ(CFileMedia(utf8.c_str()).GetSize(), 5u);
}

TEST(Media, SizesBeyondTwoGigabytesAreMeasured)
{
    if (!qxtest_HaveTool("truncate"))
        GTEST_SKIP() << "truncate not installed";
    std::string dir = qxtest_ScratchDir("media_big");
    const QxRemovedFile big(dir + "/big.bin");
    const std::string& path = big.path();
    int status = 0;
    // 3G is 3 * 2^30 = 3221225472, above the signed 32-bit limit but below 2^32.
    qxtest_Run("truncate -s 3G " + qxtest_Quote(path), &status);
    ASSERT_EQ(status, 0);
    CFileMedia m(path.c_str());
    CFileReadBuffer r(path.c_str());
    std::cout << "CFileMedia size " << m.GetSize() << ", CFileReadBuffer size " << r.Size() << "\n";
    EXPECT_EQ(m.GetSize(), 3221225472u);
    EXPECT_EQ(r.Size(), 3221225472u);
    // Positions beyond 2 GiB are reached.
    r.Seek(-2, 1);
    cString out;
    EXPECT_EQ(r.Read(out, 10), 2u);
    EXPECT_TRUE(r.Eof());
    // Offset 3221225471 is the last byte, so one byte is left to read.
    r.Seek(3221225471, 0);
    EXPECT_EQ(r.Read(out, 10), 1u);
}

// Counts the media deleted.
int g_deleted = 0;

template <class Base>
struct Counted : Base {
    using Base::Base;
    // Runs when the holder deletes the medium through its base pointer.
    ~Counted() override { ++g_deleted; }
};

TEST(Media, HolderDisposesOfOwnedContentAndAlwaysOfTheMedium)
{
    std::string dir = qxtest_ScratchDir("media_holder");
    std::string owned = dir + "/owned.txt", kept = dir + "/kept.txt";
    std::ofstream(owned) << "x";
    std::ofstream(kept) << "x";
    g_deleted = 0;
    {
        // The flag decides only about the content: true removes the file, false leaves it. The
        // medium itself is deleted in both cases.
        CMediaHolder a(new Counted<CFileMedia>(owned.c_str()), true);
        CMediaHolder b(new Counted<CFileMedia>(kept.c_str()), false);
        // An owned block goes back to free (ASan reports a leak otherwise).
        void* block = std::malloc(16);
        CMediaHolder c(new Counted<CMemoryMedia>(block, 16), true);
        // Static storage must never reach free, hence false for this holder.
        static const char fixed[] = "fixed";
        CMediaHolder d(new Counted<CMemoryMedia>(fixed, 5), false);
        CMediaHolder none(nullptr, true);
    }
    // Four media from a to d; the holder of a null pointer adds nothing.
    EXPECT_EQ(g_deleted, 4);
    EXPECT_FALSE(exists(owned));
    EXPECT_TRUE(exists(kept));
}

}  // namespace
