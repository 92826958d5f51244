/*
 * Pins down the UUID functions by replacing their inputs: the clock, the OS version, the network
 * class folder, the card list and the GUID source are set through hooks, and the resulting bytes
 * are then compared with fixed values or with what python3, ip and xxd print. Those hooks and the
 * globals behind the fakes outlive a single test, so the fixture takes the hooks out again after
 * each one. The generator's seed is not put back, which is why tests that expect exact draws call
 * uuid_seed first. A hook has to be in place before the id or node that depends on it is
 * requested.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "int_common/src/Uuid.h"
#include "platform/qx_clock.h"
#include "platform/qx_node.h"
#include "platform/qx_process.h"
#include "support/qx_tool.h"

namespace fs = std::filesystem;

namespace {

// Read by fakeTime on every call, so a test can move the clock with ++g_time and need not install
// the hook again.
int64_t g_time = 0;
int64_t fakeTime()
{
    return g_time;
}

uint8_t g_guid[16];
bool g_guidOk = true;
// Copies the bytes even when it reports failure. A caller that ignored the result would therefore
// show aaab... as the node instead of a random one, and GuidNodeForOldSystems would notice.
bool fakeGuid(uint8_t guid[16])
{
    std::memcpy(guid, g_guid, 16);
    return g_guidOk;
}

// Gives two lower-case digits a byte. The buffer of 3 holds those digits and the terminator.
std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The casts come before the shifts because a uint8_t promotes to int, and a byte of 0x80 or more
// shifted left by 24 does not fit in a signed int.
uint32_t be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

class Uuid : public ::testing::Test {
protected:
    // Runs after a failed ASSERT and after a skip too, so a test that stops halfway does not pass
    // its fake clock, cards or OS version on to the next one.
    void TearDown() override
    {
        qx_SetTimeSecondsForTest(nullptr);
        qx_SetOsVersionForTest(nullptr);
        qx_SetNetClassRootForTest("");
        qx_SetAdaptersInfoFailureForTest(QX_ERROR_SUCCESS);
        qx_SetNetCardsForTest({});
        qx_SetGuidSourceForTest(nullptr);
    }
    void fixedTime(int64_t t)
    {
        g_time = t;
        qx_SetTimeSecondsForTest(fakeTime);
    }
    void osVersion(uint32_t platform, uint32_t major, uint32_t minor)
    {
        QxOsVersion v{platform, major, minor};
        qx_SetOsVersionForTest(&v);
    }
    // A stand-in of /sys/class/net.
    std::string netFixture()
    {
        // The tree holds one folder per interface with the files ifindex, address and flags, and a
        // device entry for those that count as hardware.
        std::string root = qxtest_ScratchDir("uuid-net");
        struct Entry {
            const char* name;
            int index;
            const char* address;
            bool device;
            const char* flags;
        };
        // Listed out of index order on purpose. By index, lo (1) and virt0 (2) have no device,
        // zero0 (3) has a zero address, dest0 (4) starts with 44 45 53 54, and loop5 (5) has flags
        // 0x9, where bit 0x8 marks loopback. That leaves aa7 (7) as the first to qualify. zz9
        // would qualify as well, but loses by its higher index 9.
        const Entry entries[] = {
            {"lo", 1, "00:00:00:00:00:00", false, "0x9"},
            {"zz9", 9, "02:00:00:00:00:09", true, "0x1003"},
            {"virt0", 2, "02:00:00:00:00:02", false, "0x1003"},
            {"zero0", 3, "00:00:00:00:00:00", true, "0x1003"},
            {"dest0", 4, "44:45:53:54:00:01", true, "0x1003"},  // "DEST"
            {"aa7", 7, "02:00:00:00:00:07", true, "0x1003"},
            {"loop5", 5, "02:00:00:00:00:05", true, "0x9"},
        };
        for (const Entry& e : entries) {
            std::string dir = root + "/" + e.name;
            fs::create_directories(dir);
            std::ofstream(dir + "/ifindex") << e.index << "\n";
            std::ofstream(dir + "/address") << e.address << "\n";
            std::ofstream(dir + "/flags") << e.flags << "\n";
            if (e.device)
                fs::create_directory_symlink("/", dir + "/device");
        }
        return root;
    }
    // The node is bytes 8 to 13 of an id, which gives 12 hex digits.
    static std::string nodeOf(const uint8_t id[16]) { return hex(id + 8, 6); }
    // Uses EXPECT and not ASSERT because the ASSERT macros return without a value and do not
    // compile in a function that returns a string.
    static std::string newNode()
    {
        uint8_t id[16];
        EXPECT_TRUE(qx_CreateUuid(id));
        return nodeOf(id);
    }
};

// Python integers do not overflow, so the script gives the exact product before the modulus. With
// seed 4000000000 the product is about 1.26e17, far beyond 32 bits, and a generator that
// multiplied in 32 bits would differ at the first draw.
TEST_F(Uuid, GeneratorFollowsItsFormula)
{
    if (!qxtest_HaveTool("python3"))
        GTEST_SKIP() << "python3 missing";
    // Seeds 1 and one above 2^31 (a time-based seed may be that large).
    for (uint32_t seed : {1u, 4000000000u}) {
        SCOPED_TRACE(seed);
        std::string script = "x=" + std::to_string(seed) +
                             "\nfor _ in range(6):\n    x=(x*31415821+1)%100000000\n    print(x)\n";
        std::istringstream expected(qxtest_Run("python3 -c " + qxtest_Quote(script)));
        uuid_seed(seed);
        for (int i = 0; i < 6; ++i) {
            uint32_t want = 0;
            ASSERT_TRUE(expected >> want);
            // Three draws come from uuid_random32 and the next three from uuid_random, all checked
            // against one running sequence. This shows that both functions advance the same state,
            // and that the short form is the draw modulo 65536.
            if (i < 3) {
                EXPECT_EQ(uuid_random32(), want);
            } else {
                EXPECT_EQ(uuid_random(), want % 65536);
            }
        }
    }
    // From seed 1 the first draw is 1 * 31415821 + 1 = 31415822. The next is 31415822 * 31415821 +
    // 1 modulo 10^8 = 40519863. RandomNodeTakesTheLastTwoDraws and IdLayout build on these
    // numbers.
    uuid_seed(1);
    EXPECT_EQ(uuid_random32(), 31415822u);
    EXPECT_EQ(uuid_random32(), 40519863u);
    EXPECT_EQ(uuid_random32(), 62952524u);
}

// Seed 0 asks for a seed made from the clock, the process and the thread. With process and thread
// both 4321, m is 4325321 % 1000000 = 325321, and the seed is 1700000000 + 7 * 325321 =
// 1702277247.
TEST_F(Uuid, TimeSeedMixesProcessAndThread)
{
    fixedTime(1700000000);
    uint32_t m = static_cast<uint32_t>(qx_GetCurrentProcessId() * 1000u + qx_GetCurrentThreadId()) % 1000000u;
    // Cut to 32 bits as a seed is, but held in 64 so that the multiplication in the check below
    // does not wrap.
    uint64_t seed = uint32_t(1700000000u + 7u * m);
    uuid_seed(0);
    EXPECT_EQ(uuid_random32(), (seed * 31415821 + 1) % 100000000);
}

TEST_F(Uuid, OsKinds)
{
    struct Case {
        uint32_t platform, major, minor;
        int kind;
    };
    // The columns are platform, major, minor and the kind expected. On platform 2, versions 5.1
    // and 5.2 have kinds of their own, while 5.0, 5.3, 6.1 and 10.0 share 13. On platform 1, minor
    // 0 differs from 10 and 90. The unknown platform 3 gives 0.
    const Case cases[] = {{0, 3, 1, 1},  {1, 4, 0, 2},  {1, 4, 10, 11}, {1, 4, 90, 11}, {2, 3, 51, 3},
                          {2, 4, 0, 4},  {2, 5, 0, 13}, {2, 5, 1, 14},  {2, 5, 2, 15},  {2, 5, 3, 13},
                          {2, 6, 1, 13}, {2, 10, 0, 13}, {3, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.platform << " " << c.major << "." << c.minor);
        osVersion(c.platform, c.major, c.minor);
        EXPECT_EQ(get_os_kind(), c.kind);
    }
    QxOsVersion nt4{2, 4, 0};
    qx_SetOsVersionForTest(&nt4, true, false);
    EXPECT_EQ(get_os_kind(), 4);  // the basic record answers
    // With both flags set no version can be read, and the kind is 0, as for an unknown platform.
    qx_SetOsVersionForTest(&nt4, true, true);
    EXPECT_EQ(get_os_kind(), 0);
    // Without the hook the answer depends on the machine running the test, so just a lower bound
    // is checked.
    qx_SetOsVersionForTest(nullptr);
    EXPECT_GE(get_os_kind(), 5);
}

TEST_F(Uuid, AdapterNodeIsTheFirstHardwareInterface)
{
    qx_SetNetClassRootForTest(netFixture());
    // Index order; no device, zero, "DEST" and loopback entries are passed over.
    EXPECT_EQ(newNode(), "020000000007");
    uint8_t node[6];
    // The node is also fetched directly, to check that its kind is read from the bytes and agrees
    // with where they came from.
    EXPECT_TRUE(uuid_get_node(node));
    EXPECT_EQ(uuid_node_kind(node), UUID_NODE_ADAPTER);

    // A failing adapter query must lead to the random node, whose first two bytes are 54 5a.
    qx_SetAdaptersInfoFailureForTest(50);
    EXPECT_EQ(newNode().substr(0, 4), "545a");  // "TZ"
    // The failure is cleared before the root changes. Otherwise the next check would pass because
    // of the failed query and say nothing about an empty network folder.
    qx_SetAdaptersInfoFailureForTest(QX_ERROR_SUCCESS);
    qx_SetNetClassRootForTest(qxtest_ScratchDir("uuid-no-net"));
    EXPECT_EQ(newNode().substr(0, 4), "545a");
    EXPECT_EQ(uuid_machine_node_kind(), UUID_NODE_RANDOM);
}

TEST_F(Uuid, RandomNodeTakesTheLastTwoDraws)
{
    // The adapter query has to fail here, because a hardware node would be used in place of the
    // draws.
    qx_SetAdaptersInfoFailureForTest(50);
    uuid_seed(1);
    uint8_t node[6];
    ASSERT_TRUE(uuid_get_node(node));
    // Draws 31415822, 40519863, 62952524: the first is overwritten by "TZ".
    const uint16_t second = 40519863 % 65536, third = 62952524 % 65536;
    // Each draw gives two bytes, low byte first. 40519863 % 65536 is 18615 = 0x48b7, stored as b7
    // 48, and 62952524 % 65536 is 37964 = 0x944c, stored as 4c 94. The node is 545ab7484c94.
    const uint8_t want[6] = {'T', 'Z', uint8_t(second), uint8_t(second >> 8), uint8_t(third), uint8_t(third >> 8)};
    EXPECT_EQ(hex(node, 6), hex(want, 6));
}

// Runs against the real interfaces, with ip as the independent witness: the first interface it
// lists that has a device entry and a usable address must supply the node.
TEST_F(Uuid, NodeOfThisMachineFollowsIpLinkOrder)
{
    if (!qxtest_HaveTool("ip"))
        GTEST_SKIP() << "ip missing";
    std::istringstream lines(qxtest_Run("ip -br link"));
    std::string line, expected;
    while (expected.empty() && std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string name, state, address;
        fields >> name >> state >> address;
        // A linked interface is printed as eth0@if5, but its folder is called eth0. Without an
        // '@', find returns npos and the whole name is kept.
        name = name.substr(0, name.find('@'));
        // Six hex pairs and five colons make 17 characters, so longer or shorter link addresses
        // and missing ones are passed over.
        if (!fs::exists("/sys/class/net/" + name + "/device") || address.size() != 17 ||
            address == "00:00:00:00:00:00")
            continue;
        for (char c : address)
            if (c != ':')
                expected += c;
    }
    std::string node = newNode();
    // Machines without a hardware interface, such as many containers, must fall back to the random
    // node.
    if (expected.empty())
        EXPECT_EQ(node.substr(0, 4), "545a");
    else
        EXPECT_EQ(node, expected);
}

TEST_F(Uuid, WithoutANetworkTheNodeIsRandom)
{
    // A child in a network namespace of its own sees only loopback.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on both paths. A normal exit would run the exit handlers and
    // flush the output buffers it inherited from the test process.
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0)
            ::_exit(77);
        // The child can report through its exit status alone: 0 for an id whose node starts with
        // "TZ", 1 for a failure or another node, 77 when the namespace was refused.
        uint8_t id[16];
        ::_exit(qx_CreateUuid(id) && id[8] == 'T' && id[9] == 'Z' ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Creating a network namespace needs a privilege that test machines often withhold, so status
    // 77 skips the test and does not fail it.
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no permission for a network namespace";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Platform 2 with version 4.0 takes the node from the list of network cards and keeps the last
// answer for the current second.
TEST_F(Uuid, Nt4CardNodes)
{
    osVersion(2, 4, 0);
    fixedTime(1000);
    struct Case {
        const char* what;
        bool known;
        bool openable;
        uint32_t medium;
        std::vector<uint8_t> address;
        const char* node;  // nullptr: the random node
    };
    // The order of the rows matters, because the cached node carries over from one to the next.
    // The row with medium 5 expects the zeros left by the 4-byte address before it, and the one
    // with medium 7 expects the 090807060504 of the row above. Media 0 and 3 are the ones whose
    // address is read.
    const Case cases[] = {
        {"802.3", true, true, 0, {0, 0x0c, 0x29, 1, 2, 3}, "000c29010203"},
        {"WAN, defined for the query", false, true, 3, {0x20, 0x41, 0x53, 0x59, 0x4e, 0xff}, "204153594eff"},
        {"an address of 4 bytes", true, true, 0, {1, 2, 3, 4}, "000000000000"},
        {"another medium keeps the cached node", true, true, 5, {}, "000000000000"},
        {"a driver that does not open", true, false, 0, {1, 2, 3, 4, 5, 6}, nullptr},
        {"802.3 again", true, true, 0, {9, 8, 7, 6, 5, 4}, "090807060504"},
        {"another medium keeps it", true, true, 7, {}, "090807060504"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QxNetCard card;
        card.keyName = "2";
        card.serviceName = "E100B";
        card.deviceKnown = c.known;
        card.openable = c.openable;
        card.medium = c.medium;
        card.address = c.address;
        qx_SetNetCardsForTest({card});
        ++g_time;  // a new second: no cached answer
        std::string node = newNode();
        if (c.node)
            EXPECT_EQ(node, c.node);
        else
            EXPECT_EQ(node.substr(0, 4), "545a");
        // A device that was unknown gets defined for the query, as in the WAN row. The count must
        // be back at 0 afterwards, also when the driver does not open.
        EXPECT_EQ(qx_DefinedDosDevicesForTest(), 0u);
    }

    // Within one second the first answer is reused.
    QxNetCard other;
    other.keyName = "3";
    other.serviceName = "NE2000";
    other.address = {1, 1, 1, 1, 1, 1};
    qx_SetNetCardsForTest({other});
    EXPECT_EQ(newNode(), "090807060504");
    ++g_time;
    EXPECT_EQ(newNode(), "010101010101");

    // No card at all.
    qx_SetNetCardsForTest({});
    ++g_time;
    EXPECT_EQ(newNode().substr(0, 4), "545a");
}

TEST_F(Uuid, GuidNodeForOldSystems)
{
    // Fills the GUID with a0 to af. Its last six bytes, aa to af, are the node expected below.
    for (uint8_t i = 0; i < 16; ++i)
        g_guid[i] = static_cast<uint8_t>(0xa0 + i);
    qx_SetGuidSourceForTest(fakeGuid);
    for (auto [platform, major] : {std::pair{0u, 3u}, {1u, 4u}, {2u, 3u}}) {
        osVersion(platform, major, 0);
        g_guidOk = true;
        EXPECT_EQ(newNode(), "aaabacadaeaf");
        g_guidOk = false;
        EXPECT_EQ(newNode().substr(0, 4), "545a");
    }
    // With the system's own source the bytes cannot be predicted. What is tested is that newNode
    // gets an id at all.
    qx_SetGuidSourceForTest(nullptr);
    osVersion(2, 3, 51);
    EXPECT_EQ(newNode().size(), 12u);  // kernel random bytes
}

// An id holds the time in bytes 0 to 3, a full draw in 4 to 7, the node in 8 to 13 and the low 16
// bits of the next draw in 14 and 15. The numbers are big-endian.
TEST_F(Uuid, IdLayout)
{
    qx_SetNetClassRootForTest(netFixture());
    fixedTime(0x01020304);
    uuid_seed(1);
    uint8_t id[16];
    ASSERT_TRUE(qx_CreateUuid(id));
    EXPECT_EQ(hex(id, 4), "01020304");
    EXPECT_EQ(be32(id + 4), 31415822u);
    EXPECT_EQ(nodeOf(id), "020000000007");
    // 40519863 % 65536 is 0x48b7, so the bytes are 48 b7. It is the second draw, which shows that
    // a hardware node uses up none.
    EXPECT_EQ(uint32_t(id[14]) << 8 | id[15], 40519863u % 65536);

    // The same second: other numbers, the same node; r stays below 10^8.
    uint8_t next[16];
    ASSERT_TRUE(qx_CreateUuid(next));
    EXPECT_FALSE(std::memcmp(id + 4, next + 4, 4) == 0 && std::memcmp(id + 14, next + 14, 2) == 0);
    EXPECT_EQ(std::memcmp(id + 8, next + 8, 6), 0);
    // The largest 32-bit seed is the hardest case for the limit, as the modulus has to bring the
    // very first draw below 10^8.
    uuid_seed(4294967295u);
    for (int i = 0; i < 2000; ++i) {
        ASSERT_TRUE(qx_CreateUuid(next));
        ASSERT_LT(be32(next + 4), 100000000u);
    }

    // The record keeps its numbers big-endian; the split gives them back.
    UuidRecord record;
    // The caller's 0xbeef takes the place of the last draw, and the rest of the record is filled
    // as usual.
    ASSERT_TRUE(uuid_create_with_last(&record, 0xbeef));
    EXPECT_EQ(ntohs(record.rand16), 0xbeef);
    uint8_t node[6];
    int kind = -1;
    uint32_t time = 0;
    uint16_t high = 0, low = 0, last = 0;
    uuid_split(&record, node, &kind, &time, &high, &low, &last);
    EXPECT_EQ(hex(node, 6), "020000000007");
    EXPECT_EQ(kind, UUID_NODE_ADAPTER);
    EXPECT_EQ(time, 0x01020304u);
    // The draw comes back as two halves. Since it stays below 10^8, the high half is at most 1525.
    EXPECT_LT(uint32_t(high) << 16 | low, 100000000u);
    EXPECT_EQ(last, 0xbeef);
    // Every output of the split is optional, so a call with none of them must do nothing and not
    // crash.
    uuid_split(&record, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Uuid, TextForm)
{
    UuidRecord record;
    ASSERT_TRUE(uuid_from_string(&record, "0A1B2C3D4E5F-01020304-0506-0708-090a"));
    // 32 digits, 4 hyphens and the terminator make 37. A size of 36 is refused below because the
    // terminator would not fit.
    char text[37];
    ASSERT_TRUE(uuid_to_string(&record, text, sizeof text));
    EXPECT_STREQ(text, "0A1B2C3D4E5F-01020304-0506-0708-090A");
    EXPECT_EQ(ntohl(record.time), 0x01020304u);
    EXPECT_EQ(ntohs(record.rand16), 0x090a);
    EXPECT_FALSE(uuid_to_string(&record, text, 36));

    struct Case {
        const char* text;
        bool ok;
    };
    // Hyphens may stand anywhere or be left out, and either letter case is read. What counts is
    // exactly 32 hex digits within 36 characters. A space or a 'G' is refused, as are empty and
    // null text.
    const Case cases[] = {
        {"0a1b2c3d4e5f0102030405060708090a", true},
        {"0a1b-2c3d4e5f01020304050607-08090a", true},
        {"0A1B2C3D4E5F-01020304-0506-0708-090AA", false},  // 37 characters
        {"0A1B2C3D4E5F-01020304-0506-0708-090", false},    // 31 digits
        {"0A1B2C3D4E5G-01020304-0506-0708-090A", false},
        {"0A1B2C3D4E5F 01020304-0506-0708-090A", false},
        {"0a1b2c3d4e5f0102030405060708090a0b", false},  // 34 digits
        {"", false},
        {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(uuid_from_string(&record, c.text), c.ok);
    }
}

TEST_F(Uuid, NodeKinds)
{
    // Both letters must match for a special kind: "TS" shares its first letter with "TZ" and still
    // counts as an ordinary address. The kinds are compared as plain numbers, so a renumbered
    // constant would show up here.
    const uint8_t so[6] = {'S', 'O', 1, 2, 3, 4}, tz[6] = {'T', 'Z', 0, 0, 0, 0}, ts[6] = {'T', 'S', 1, 1, 1, 1},
                  hw[6] = {0, 0x0c, 0x29, 1, 2, 3};
    EXPECT_EQ(uuid_node_kind(so), 2);
    EXPECT_EQ(uuid_node_kind(tz), 3);
    EXPECT_EQ(uuid_node_kind(ts), 1);
    EXPECT_EQ(uuid_node_kind(hw), 1);
    EXPECT_EQ(uuid_node_kind(nullptr), 0);
    EXPECT_EQ(uuid_record_node_kind(nullptr), 0);
}

TEST_F(Uuid, Ipv4Text)
{
    EXPECT_EQ(uuid_ip_from_text("192.168.1.2"), 0xC0A80102u);
    EXPECT_EQ(uuid_ip_from_text("nonsense"), 0xFFFFFFFFu);
    EXPECT_EQ(uuid_ip_from_text(nullptr), 0xFFFFFFFFu);
    char out[16];
    ASSERT_TRUE(uuid_ip_to_text(0xC0A80102u, out, sizeof out));
    EXPECT_STREQ(out, "192.168.1.2");
    ASSERT_TRUE(uuid_ip_to_text(0xFFFFFFFFu, out, 16));
    EXPECT_STREQ(out, "255.255.255.255");
    // Too small a buffer is refused, not overrun.
    char small[9];
    std::memset(small, 'x', sizeof small);
    EXPECT_FALSE(uuid_ip_to_text(0xC0A864C8u, small, 8));
    EXPECT_EQ(small[8], 'x');
    EXPECT_TRUE(uuid_ip_to_text(0x01020304u, small, 8));
    EXPECT_STREQ(small, "1.2.3.4");
}

TEST_F(Uuid, LettersMatchXxd)
{
    const uint8_t bytes[3] = {0x00, 0x1F, 0xFF};
    // Starts with old content to show that the conversion replaces it and does not append.
    cString letters("stale");
    ASSERT_TRUE(BytesToLetters(bytes, 3, letters));
    // Each half byte becomes a letter from A for 0 to P for 15, high half first, so 0x1F gives B
    // and P.
    EXPECT_STREQ(letters.data, "AABPPP");
    uint8_t back[3] = {9, 9, 9};
    EXPECT_EQ(LettersToBytes(letters, back, 3), 3);
    EXPECT_EQ(hex(back, 3), "001fff");
    // A null input fails and also empties the target, so old letters cannot be taken for a result.
    EXPECT_FALSE(BytesToLetters(nullptr, 3, letters));
    EXPECT_EQ(letters.length, 0);

    if (!qxtest_HaveTool("xxd"))
        GTEST_SKIP() << "xxd missing";
    std::string dir = qxtest_ScratchDir("uuid-letters");
    std::mt19937 rng(77);
    // xxd -p breaks its output after 30 bytes, so the sizes 100 and 1000 give several lines. The
    // command joins them and maps 0-9a-f onto A-P.
    for (size_t n : {1u, 21u, 100u, 1000u}) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> data(n);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng());
        std::string path = dir + "/bytes";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), n);
        std::string expected = qxtest_Run("xxd -p " + qxtest_Quote(path) + " | tr -d '\\n' | tr 0-9a-f A-P");
        ASSERT_TRUE(BytesToLetters(data.data(), n, letters));
        EXPECT_EQ(std::string(letters.data, letters.length), expected);
        std::vector<uint8_t> decoded(n);
        EXPECT_EQ(LettersToBytes(letters, decoded.data(), n), static_cast<int>(n));
        EXPECT_EQ(decoded, data);
    }
}

TEST_F(Uuid, LettersToBytesBounds)
{
    struct Case {
        const char* text;
        size_t outSize;
        int result;
        const char* bytes;  // hex of what is written
    };
    // Pairs are converted until the letters or the space run out. With room for one byte, "ABCDE"
    // still has 00 written before it answers -1, so a failed call may leave partial output. A lone
    // "A" also writes 00, but counts as 0 bytes. For "ap", 'a' - 'A' is 32 and 'p' - 'A' is 47,
    // and their low four bits are 0 and 15.
    const Case cases[] = {
        {"ABCDE", 2, 2, "0123"},  // the fifth letter is ignored
        {"ABCDE", 1, -1, "00"},
        {"", 0, 0, ""},
        {"A", 0, 0, ""},
        {"A", 1, 0, "00"},
        {"00", 1, 1, "ff"},  // ('0' - 'A') & 15 is 15
        {"ap", 1, 1, "0f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.outSize);
        // The filler 0xEE shows which bytes were left alone. Everything after the expected ones
        // must still hold it.
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(LettersToBytes(cString(c.text), out, c.outSize), c.result);
        size_t written = std::strlen(c.bytes) / 2;
        EXPECT_EQ(hex(out, written), c.bytes);
        for (size_t i = written; i < 4; ++i)
            EXPECT_EQ(out[i], 0xEE) << i;
    }
    EXPECT_EQ(LettersToBytes(cString("AB"), nullptr, 4), -1);
}

}  // namespace
