// Table files and ".meta" files: exact layout, round trip, refusal of every
// truncated or corrupted file, writers that leave no partial file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kvaslex/DFA_Scan.h"
#include "kvaslex/DFA_TableFile.h"
#include "support/kvaslex_dfa.h"

namespace fs = std::filesystem;

namespace {

// Checks that automaton tables and time stamp records come back from disk unchanged, and that
// damaged input or a failing write leaves neither half-filled tables nor stray files. The
// TableFile fixture compiles one pattern set and writes it before each test; its tests read that
// file back, compare bytes or overwrite single words at offsets worked out by Layout. Failing
// writers and a broken clock go in through setters that belong to no object, so they must be taken
// out again before later tests write.
std::vector<char> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Counts entries of every kind directly in the folder, whatever their names, which is what reveals
// a leftover temporary file. Throws if the folder does not exist.
size_t filesIn(const std::string& dir)
{
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

bool sameArrays(const DfaTables& a, const DfaTables& b)
{
    auto same = [](const void* x, const void* y, size_t n) { return std::memcmp(x, y, n) == 0; };
    return a.totalStates == b.totalStates && a.acceptSize == b.acceptSize &&
           a.metaSize == b.metaSize && a.baseSize == b.baseSize && a.nxtSize == b.nxtSize &&
           a.ruleCount == b.ruleCount && a.jamBase == b.jamBase &&
           a.ruleInfoSize == b.ruleInfoSize && same(a.ec_table, b.ec_table, sizeof a.ec_table) &&
           same(a.pAcceptTable, b.pAcceptTable, 4 * a.acceptSize) &&
           same(a.pMetaTable, b.pMetaTable, 4 * a.metaSize) &&
           same(a.pBaseTable, b.pBaseTable, 4 * a.baseSize) &&
           same(a.pDefTable, b.pDefTable, 4 * a.defSize) &&
           same(a.pNxtTable, b.pNxtTable, 4 * a.nxtSize) &&
           same(a.pChkTable, b.pChkTable, 4 * a.chkSize) &&
           same(a.ruleInfo, b.ruleInfo, 8 * a.ruleInfoSize);
}

std::string runPython(const std::string& mode, const std::string& path)
{
    const std::string cmd = "python3 " QX_TEST_SOURCE_DIR "/kvaslex/dfa_files.py " + mode + " '" +
                            path + "' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return "no python3";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p))
        out += buf;
    pclose(p);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool havePython()
{
    return std::system("python3 -c pass > /dev/null 2>&1") == 0;
}

// Byte offsets of the fields of a written table file.
struct Layout {
    // Each block is a 4-byte count followed by entries of 4 bytes, or 8 for rule info. With
    // acceptSize 10, ecSize is at 8 + 40 = 48, ec at 52 and metaSize at 52 + 1024 = 1076.
    explicit Layout(const DfaTables& t)
    {
        accept = 8;
        ecSize = accept + 4 * t.acceptSize;
        ec = ecSize + 4;
        metaSize = ec + 4 * 256;
        meta = metaSize + 4;
        baseSize = meta + 4 * t.metaSize;
        base = baseSize + 4;
        defSize = base + 4 * t.baseSize;
        def = defSize + 4;
        nxtSize = def + 4 * t.defSize;
        nxt = nxtSize + 4;
        chkSize = nxt + 4 * t.nxtSize;
        chk = chkSize + 4;
        ruleInfoSize = chk + 4 * t.chkSize;
        ruleInfo = ruleInfoSize + 4;
        ruleCount = ruleInfo + 8 * t.ruleInfoSize;
        jamBase = ruleCount + 4;
        size = jamBase + 4;
    }
    size_t accept, ecSize, ec, metaSize, meta, baseSize, base, defSize, def, nxtSize, nxt, chkSize,
        chk, ruleInfoSize, ruleInfo, ruleCount, jamBase, size;
};

// Stores the value low byte first whatever the host's byte order: 300 becomes 2C 01 00 00. The
// caller must keep at + 4 within the vector, as nothing here checks it.
void put32(std::vector<char>& bytes, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i));
}

class TableFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = kvaslexScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        path = dir + "/DFA_0123_cs.bin";
        ASSERT_TRUE(compilePatterns({"ab/cd", "h[ae]llo", "x.*y$", "^start", "(a|b)+c"}, 1, c));
        ASSERT_EQ(DFA_WriteTableFile(path.c_str(), &c.tables), 1);
    }
    // Runs even when a test body returns early on a failed ASSERT, so a failing writer cannot
    // reach the next SetUp, which has to write a file.
    void TearDown() override { DFA_SetFileWriteFunction(nullptr); }

    std::string dir, path;
    CompiledPatterns c;
};

ssize_t failingWrite(int, const void*, size_t)
{
    errno = ENOSPC;
    return -1;
}

// Odd calls store at most 7 bytes and even calls fail, so a longer file cannot be completed,
// whichever turn it starts on; the static counter runs on across files. Unlike failingWrite, this
// leaves real bytes for the caller to clean up.
ssize_t shortThenFailingWrite(int fd, const void* data, size_t size)
{
    static int calls = 0;
    if (++calls % 2 == 0) {
        errno = EIO;
        return -1;
    }
    return write(fd, data, size > 7 ? 7 : size);
}

time_t brokenClock() { return static_cast<time_t>(-1); }

}  // namespace

TEST_F(TableFile, RoundTripKeepsEveryFieldAndEveryScan)
{
    CompiledPatterns loaded;
    // The file is read into the tables only, so the accept sets are carried over for expandHits.
    loaded.acceptSets = c.acceptSets;
    ASSERT_EQ(DFA_ReadTableFile(path.c_str(), &loaded.tables), 1);
    EXPECT_TRUE(sameArrays(c.tables, loaded.tables));
    for (const char* text : {"abcd hallo HELLO", "start x..y\nxy", "ababc\nstart", ""})
        EXPECT_EQ(expandHits(dfaScanLoop(loaded.tables, text), loaded),
                  expandHits(dfaScanLoop(c.tables, text), c)) << text;
}

TEST_F(TableFile, LayoutIsReadByAnIndependentReader)
{
    if (!havePython())
        GTEST_SKIP() << "python3 is not installed";
    const DfaTables& t = c.tables;
    std::ostringstream expected;
    expected << t.totalStates << " " << t.acceptSize << " " << t.ecSize << " " << t.metaSize << " "
             << t.baseSize << " " << t.defSize << " " << t.nxtSize << " " << t.chkSize << " "
             << t.ruleInfoSize << " " << t.ruleCount << " " << t.jamBase << " "
             << t.pAcceptTable[3] << " " << t.ec_table['a'] << " " << t.ec_table[0] << " "
             << dfaHeadCount(t.ruleInfo[4]) << " " << dfaTrailCount(t.ruleInfo[4]) << " "
             << t.pChkTable[t.jamBase];
    EXPECT_EQ(runPython("table", path), expected.str());
    EXPECT_EQ(readFile(path).size(), Layout(t).size);
}

TEST_F(TableFile, SamePatternsGiveTheSameBytes)
{
    CompiledPatterns again;
    ASSERT_TRUE(compilePatterns({"ab/cd", "h[ae]llo", "x.*y$", "^start", "(a|b)+c"}, 1, again));
    const std::string second = dir + "/second.bin";
    ASSERT_EQ(DFA_WriteTableFile(second.c_str(), &again.tables), 1);
    EXPECT_EQ(readFile(path), readFile(second));
}

TEST_F(TableFile, EveryTruncationIsRefused)
{
    const std::vector<char> whole = readFile(path);
    const std::string cut = dir + "/cut.bin";
    // Runs from the empty file to one byte short of the whole. From 4 bytes on the state count is
    // present, so checking totalStates shows that a refused file hands nothing to the caller.
    for (size_t n = 0; n < whole.size(); ++n) {
        writeFile(cut, std::vector<char>(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n)));
        DfaTables t{};
        ASSERT_EQ(DFA_ReadTableFile(cut.c_str(), &t), 0) << n;
        ASSERT_EQ(t.pAcceptTable, nullptr);
        ASSERT_EQ(t.totalStates, 0u);
    }
    std::vector<char> longer = whole;
    // One extra byte is refused too: the file must end right after the jam base.
    longer.push_back(0);
    writeFile(cut, longer);
    DfaTables t{};
    EXPECT_EQ(DFA_ReadTableFile(cut.c_str(), &t), 0);
}

TEST_F(TableFile, CorruptedEntriesAreRefused)
{
    const DfaTables& t = c.tables;
    const Layout at(t);
    // State 3 handles the end of the range. Its base plus class 0 is the slot in next that the two
    // eobBase cases overwrite; one of them points state 3 back at itself.
    const uint32_t eobBase = static_cast<uint32_t>(t.pBaseTable[3]);
    struct Case {
        const char* what;
        size_t offset;
        uint32_t value;
    };
    // Several values are the first one out of range: classes of bytes run from 1 to metaSize - 1,
    // so metaSize is refused. Entry 0 of the class table holds NUL's class from bit 8 up, hence
    // the shift, while the entry for 'b' is refused with bit 8 set. Giving state 1 the default 1
    // makes a chain that returns to itself, on which a lookup would not finish. States from
    // acceptSize on are templates and may not be a next state.
    const Case cases[] = {
        {"class table count 300", at.ecSize, 300},
        {"state count", 0, t.totalStates + 1},
        {"accept count", at.accept - 4, t.acceptSize + 1},
        {"accept beyond the end-of-buffer rule", at.accept + 4 * 4, t.ruleCount + 2},
        {"class of a byte beyond the meta table", at.ec + 4 * 'a', t.metaSize},
        {"class 0 for a byte", at.ec + 4 * 'a', 0},
        {"NUL class 0", at.ec, 0},
        {"NUL class beyond", at.ec, t.metaSize << 8},
        {"high bits in a class entry", at.ec + 4 * 'b', t.ec_table['b'] | 0x100},
        {"meta class beyond", at.meta + 4, t.metaSize},
        {"base beyond next/check", at.base + 4, t.nxtSize},
        {"negative base", at.base + 4, 0xFFFFFFFFu},
        {"default beyond the states", at.def + 4, t.totalStates + 1},
        {"default chain that never ends", at.def + 4, 1},
        {"next into a template", at.nxt + 4 * eobBase, t.acceptSize},
        {"next state 0", at.nxt + 4 * t.jamBase, 0},
        {"check beyond the states", at.chk + 4, t.totalStates + 1},
        {"jam state missing a class", at.chk + 4 * t.jamBase, 0},
        {"end of range that loops", at.nxt + 4 * eobBase, 3},
        {"jam base", at.jamBase, t.jamBase + 1},
        {"rule count", at.ruleCount, t.ruleCount + 1},
        {"rule count 0", at.ruleCount, 0},
        {"rule info count", at.ruleInfoSize, t.ruleInfoSize - 1},
        {"meta count 257", at.metaSize, 257},
        {"next count", at.nxtSize, t.nxtSize - 1},
    };
    const std::vector<char> whole = readFile(path);
    const std::string bad = dir + "/bad.bin";
    for (const Case& k : cases) {
        std::vector<char> bytes = whole;
        put32(bytes, k.offset, k.value);
        writeFile(bad, bytes);
        DfaTables r{};
        EXPECT_EQ(DFA_ReadTableFile(bad.c_str(), &r), 0) << k.what;
        EXPECT_EQ(r.pBaseTable, nullptr) << k.what;
    }
}

TEST_F(TableFile, ArgumentsAndMissingFiles)
{
    DfaTables t{};
    EXPECT_EQ(DFA_ReadTableFile(nullptr, &t), 0);
    EXPECT_EQ(DFA_ReadTableFile(path.c_str(), nullptr), 0);
    EXPECT_EQ(DFA_ReadTableFile((dir + "/none.bin").c_str(), &t), 0);
    EXPECT_EQ(DFA_ReadTableFile(dir.c_str(), &t), 0);  // a folder
    EXPECT_EQ(DFA_WriteTableFile(nullptr, &c.tables), 0);
    EXPECT_EQ(DFA_WriteTableFile(path.c_str(), nullptr), 0);
    DfaTables empty{};
    EXPECT_EQ(DFA_WriteTableFile((dir + "/empty.bin").c_str(), &empty), 0);
    EXPECT_FALSE(fs::exists(dir + "/empty.bin"));
}

TEST_F(TableFile, FailedWritesLeaveNoFile)
{
    const std::vector<char> before = readFile(path);
    EXPECT_EQ(DFA_WriteTableFile((dir + "/missing/DFA_x_cs.bin").c_str(), &c.tables), 0);
    EXPECT_EQ(DFA_WriteMetaFile((dir + "/missing/DFA_x_cs.meta").c_str()), 0);
    EXPECT_FALSE(fs::exists(dir + "/missing"));

    for (DfaWriteFunction fn : {failingWrite, shortThenFailingWrite}) {
        DFA_SetFileWriteFunction(fn);
        EXPECT_EQ(DFA_WriteTableFile((dir + "/new.bin").c_str(), &c.tables), 0);
        // Overwriting an existing file is tried as well: its old contents must survive, so the
        // target may not be truncated before the new bytes are complete.
        EXPECT_EQ(DFA_WriteTableFile(path.c_str(), &c.tables), 0);
        EXPECT_EQ(DFA_WriteMetaFile((dir + "/new.meta").c_str()), 0);
        DFA_SetFileWriteFunction(nullptr);
        // Only the table written in SetUp is there, unchanged.
        EXPECT_EQ(filesIn(dir), 1u);
        EXPECT_EQ(readFile(path), before);
    }
}

TEST(MetaFile, HoldsTheUtcTimeOfWriting)
{
    const std::string dir = kvaslexScratchDir("meta");
    const std::string path = dir + "/DFA_0123_cis.meta";
    const time_t before = time(nullptr);
    ASSERT_EQ(DFA_WriteMetaFile(path.c_str()), 1);
    const time_t after = time(nullptr);
    // Nine 32-bit fields in the order of struct tm: 9 * 4 = 36 bytes.
    EXPECT_EQ(fs::file_size(path), 36u);
    int32_t f[9] = {};
    ASSERT_EQ(DFA_ReadMetaFile(path.c_str(), f), 1);
    struct tm tm {};
    tm.tm_sec = f[0];
    tm.tm_min = f[1];
    tm.tm_hour = f[2];
    tm.tm_mday = f[3];
    tm.tm_mon = f[4];
    tm.tm_year = f[5];
    // timegm takes the fields as UTC, where mktime would shift them by the local zone. It ignores
    // the weekday and day of year in tm and fills them in, so they serve below as the expected
    // f[6] and f[7].
    const time_t written = timegm(&tm);
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
    EXPECT_EQ(f[6], tm.tm_wday);
    EXPECT_EQ(f[7], tm.tm_yday);
    EXPECT_EQ(f[8], 0);
    if (havePython()) {
        EXPECT_EQ(runPython("meta", path), "ok");
    }
}

TEST(MetaFile, ReadFailures)
{
    const std::string dir = kvaslexScratchDir("meta_read");
    int32_t f[9];
    EXPECT_EQ(DFA_ReadMetaFile((dir + "/none.meta").c_str(), f), 0);
    EXPECT_EQ(DFA_ReadMetaFile(nullptr, f), 0);
    const std::string shortFile = dir + "/short.meta";
    writeFile(shortFile, std::vector<char>(35, 1));
    EXPECT_EQ(DFA_ReadMetaFile(shortFile.c_str(), f), 0);
    EXPECT_EQ(DFA_ReadMetaFile(shortFile.c_str(), nullptr), 0);
}

TEST(MetaFile, ClockThatCannotBeConvertedWritesNothing)
{
    const std::string dir = kvaslexScratchDir("meta_clock");
    DFA_SetClockFunction(brokenClock);
    EXPECT_EQ(DFA_WriteMetaFile((dir + "/x.meta").c_str()), 0);
    // Reset by hand, as this test has no fixture; a broken clock left in place would make later
    // meta writes fail.
    DFA_SetClockFunction(nullptr);
    EXPECT_EQ(filesIn(dir), 0u);
}

TEST(CacheLock, AlwaysSucceeds)
{
    // Address 1 cannot be read through, so the unlock succeeds only if the lock replaced the
    // handle or the unlock does not follow it.
    void* handle = reinterpret_cast<void*>(1);
    EXPECT_EQ(DFA_LockCache("QDRX_DFA_LOCK_cs_0123", &handle), 1);
    EXPECT_EQ(DFA_UnlockCache(handle), 1);
    EXPECT_EQ(DFA_LockCache("QDRX_DFA_LOCK_cis_0123", nullptr), 1);
}

TEST(FreeTables, ClearsThePointersAndKeepsTheRecord)
{
    CompiledPatterns c;
    ASSERT_TRUE(compilePatterns({"abc"}, 0, c));
    const uint32_t states = c.tables.totalStates;
    EXPECT_EQ(DFA_FreeTables(&c.tables), 1);
    EXPECT_EQ(c.tables.pAcceptTable, nullptr);
    EXPECT_EQ(c.tables.pMetaTable, nullptr);
    EXPECT_EQ(c.tables.pNxtTable, nullptr);
    EXPECT_EQ(c.tables.ruleInfo, nullptr);
    EXPECT_EQ(c.tables.totalStates, states);
    EXPECT_EQ(DFA_FreeTables(&c.tables), 1);  // twice is harmless
    // The text holds the keyword, so live tables would give 0. The -1 shows that a state count
    // still set is not taken as proof of usable tables.
    EXPECT_EQ(DFA_Scan(0, 0, &c.tables, "abc", 0, 3, nullptr, nullptr, 0), -1);
}

// Tables laid out by hand, one full row per state, are read like built ones.
TEST(HandTables, DenseTablesAreSoundAndScan)
{
    HandDfa h;
    h.classes = 5;  // 1 other (and NUL), 2 LF, 3 CR, 4 'a', 5 'b'
    for (int b = 0; b < 256; ++b)
        h.byteClass[b] = 1;
    h.byteClass['\n'] = 2;
    h.byteClass['\r'] = 3;
    h.byteClass['a'] = 4;
    h.byteClass['b'] = 5;
    h.ruleCount = 6;  // 4 "ab", 5 catch-all, 6 default
    // Indexed by state: 4 after "a" and 6 after another single byte give the catch-all, 5 gives
    // "ab", and 7 to 9 give LF, CR and CR LF.
    h.accept = {0, 0, 0, 0, 5, 4, 5, 1, 2, 3};
    h.rows.resize(10);
    // Columns are classes 0 to 5. The start states 1 and 2 share a row, since no pattern here
    // depends on a line start.
    h.rows[1] = h.rows[2] = {0, 6, 7, 8, 4, 6};
    h.rows[4] = {0, 0, 0, 0, 0, 5};
    h.rows[8] = {0, 0, 9, 0, 0, 0};
    CompiledPatterns c;
    c.tables = makeDenseTables(h);
    ASSERT_TRUE(dfaTablesAreSound(c.tables));
    // 'a' leads to state 4 and 'b' on to 5, which accepts rule 4 with length 2. The 'b' at offset
    // 1 taken alone reaches only state 6, the catch-all, which is no keyword.
    EXPECT_EQ(expandHits(dfaScanLoop(c.tables, "abab"), c),
              (std::vector<DfaHit>{{0, 2, 4}, {2, 2, 4}}));
    // The explicit length 4 keeps the bytes after the NUL. State 4 has no way on for class 1, so
    // "a" and the NUL each end as a catch-all and the match begins at 2.
    EXPECT_EQ(expandHits(dfaScanLoop(c.tables, std::string("a\0ab", 4)), c),
              (std::vector<DfaHit>{{2, 2, 4}}));

    const std::string dir = kvaslexScratchDir("hand");
    const std::string path = dir + "/hand.bin";
    ASSERT_EQ(DFA_WriteTableFile(path.c_str(), &c.tables), 1);
    CompiledPatterns loaded;
    ASSERT_EQ(DFA_ReadTableFile(path.c_str(), &loaded.tables), 1);
    EXPECT_TRUE(sameArrays(c.tables, loaded.tables));
}
