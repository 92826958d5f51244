/*
 * Builds 16-byte identifiers from a six-byte node, the time in seconds and numbers from a small
 * shared generator, and converts them to and from text. Creation runs through makeRecord, which
 * gets the node from uuid_get_node and then draws its numbers. The node's source depends on the OS
 * kind, with random bytes as the fallback. Generator state is touched only under g_lock, while the
 * NT 4 lookup has its own cache and mutex. The IPv4 helpers and the letter codec at the end share
 * no state with the rest.
 */
#include "int_common/src/Uuid.h"

#include <arpa/inet.h>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/qx_clock.h"
#include "platform/qx_node.h"
#include "platform/qx_process.h"

namespace {

// The generator lock. The critical section is constant-initialised, so it is
// usable before any other static constructor runs and never fails to exist.
struct UuidLock {
    uint8_t usable;
    std::mutex* section;
};
std::mutex g_section;
UuidLock g_lock{1, &g_section};

// After a draw this lies in 0..99999999; uuid_seed may put any 32-bit value here. Since 0 is an
// ordinary state, g_seeded and not the value tells whether a seed was set.
uint32_t g_seed = 0;
int32_t g_seeded = 0;

// The NT 4 node cache; the enumeration index is reset for every lookup.
struct Nt4Cache {
    uint8_t node[6];
    bool valid;
    uint32_t second;
    uint32_t nextIndex;
};
std::mutex g_nt4Mutex;
Nt4Cache g_nt4{};

class LockGuard {
public:
    explicit LockGuard(UuidLock& lock) : lock_(lock)
    {
        if (lock_.usable)
            lock_.section->lock();
    }
    ~LockGuard()
    {
        if (lock_.usable)
            lock_.section->unlock();
    }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    UuidLock& lock_;
};

// Mixes the process and thread ids into the clock, so that processes starting in the same second
// tend to get different seeds. Process 12 and thread 34 give m = 12034, which adds 84238 to the
// time.
uint32_t timeSeed()
{
    uint32_t m = static_cast<uint32_t>(qx_GetCurrentProcessId() * 1000u + qx_GetCurrentThreadId()) % 1000000u;
    return static_cast<uint32_t>(static_cast<uint64_t>(qx_TimeSeconds()) + 7ull * m);
}

// In 64 bits the product is exact for every 32-bit seed.
uint32_t nextValueLocked()
{
    if (!g_seeded) {
        g_seed = timeSeed();
        g_seeded = 1;
    }
    g_seed = static_cast<uint32_t>((uint64_t(g_seed) * 31415821u + 1u) % 100000000u);
    return g_seed;
}

void randomNode(uint8_t node[6])
{
    uint16_t first = uuid_random();
    uint16_t second = uuid_random();
    uint16_t third = uuid_random();
    node[0] = static_cast<uint8_t>(first);
    node[1] = static_cast<uint8_t>(first >> 8);
    // The tag takes the place of the first draw's bytes, so uuid_node_kind can recognise the node;
    // four random bytes remain. The call advances the generator by three steps.
    node[0] = 'T';
    node[1] = 'Z';
    node[2] = static_cast<uint8_t>(second);
    node[3] = static_cast<uint8_t>(second >> 8);
    node[4] = static_cast<uint8_t>(third);
    node[5] = static_cast<uint8_t>(third >> 8);
}

bool addressHasDest(const uint8_t address[8])
{
    // Byte 6 is 0 here, so the text ends inside the address.
    const char* text = reinterpret_cast<const char*>(address);
    return std::strstr(text, "DEST") != nullptr;
}

bool nodeFromAdapters(uint8_t node[6])
{
    uint32_t size = 0;
    uint32_t rc = qx_GetAdaptersInfo(nullptr, &size);
    // The call with no buffer only asks for the size, so a report of overflow is as good as
    // success here.
    if (rc != QX_ERROR_SUCCESS && rc != QX_ERROR_BUFFER_OVERFLOW)
        return false;
    if (size < sizeof(QxAdapterInfo))
        return false;
    auto* list = static_cast<QxAdapterInfo*>(std::calloc(1, size));
    if (!list)
        return false;
    bool found = false;
    // If this second call fails, for instance because the list has grown since the size was asked,
    // found stays false and uuid_get_node falls back to a random node.
    if (qx_GetAdaptersInfo(list, &size) == QX_ERROR_SUCCESS) {
        for (const QxAdapterInfo* a = list; a; a = a->next) {
            // The order matters: addressHasDest searches for a terminator, and the test of byte 6
            // guarantees there is one. An address with a nonzero seventh byte is passed over.
            if (a->address[6] == 0 && !addressHasDest(a->address)) {
                std::memcpy(node, a->address, 6);
                found = true;
                break;
            }
        }
    }
    std::free(list);
    return found;
}

// Text read from the registry is cut to 259 characters; the fallback is returned as given.
std::string cardText(const std::string& key, const char* value, const std::string& fallback)
{
    std::string text;
    if (!qx_RegQueryNetworkCardText(key, value, text))
        return fallback;
    return text.substr(0, 259);
}

// The node of the first network card's driver, into node (left as it is for
// a medium without an address).
bool firstNetworkCard(uint8_t node[6])
{
    // The index lives in g_nt4, so the caller must hold g_nt4Mutex, as nodeFromNt4 does.
    g_nt4.nextIndex = 0;
    std::string key;
    if (!qx_RegEnumNetworkCardKey(g_nt4.nextIndex, key))
        return false;
    ++g_nt4.nextIndex;
    std::string service = cardText(key, "ServiceName", "Unknown");
    std::string description = cardText(key, "Description", "Unknown");
    std::string title;
    if (!qx_RegQueryNetworkCardText(key, "Title", title)) {
        char buf[300];
        std::snprintf(buf, sizeof buf, "[%d] %s", std::atoi(key.c_str()), description.c_str());
        title = buf;
    }
    (void)title;

    const std::string target = "\\Device\\" + service;
    bool defined = false;
    // A device name is defined only when the service has none yet. The flag remembers this, so a
    // name that already existed is not removed below.
    if (qx_QueryDosDevice(service) == QX_ERROR_FILE_NOT_FOUND)
        defined = qx_DefineDosDevice(service, target);

    bool ok = false;
    int device = qx_OpenDevice("\\\\.\\" + service);
    if (device >= 0) {
        uint8_t answer[4096];
        uint32_t returned = 0;
        if (qx_DeviceQueryOid(device, 0x00010104, answer, sizeof answer, &returned) && returned >= 4) {
            // The medium is read as a little-endian number: bytes 03 00 00 00 give 3, which
            // selects the second address query below.
            uint32_t medium = uint32_t(answer[0]) | uint32_t(answer[1]) << 8 | uint32_t(answer[2]) << 16 |
                              uint32_t(answer[3]) << 24;
            if (medium == 0 || medium == 3) {
                uint32_t oid = medium == 0 ? 0x01010102 : 0x04010102;
                if (qx_DeviceQueryOid(device, oid, answer, sizeof answer, &returned)) {
                    // An answer of another length clears the node, yet the lookup still counts as
                    // successful.
                    if (returned == 6)
                        std::memcpy(node, answer, 6);
                    else
                        std::memset(node, 0, 6);
                    ok = true;
                }
            } else {
                ok = true;
            }
        }
        // The device is closed before the name it was opened through is removed.
        qx_CloseDevice(device);
    }
    if (defined) {
        uint32_t error = qx_RemoveDosDevice(service, target);
        if (error != QX_ERROR_SUCCESS)
            std::printf("   DefineDosDevice returned an error creating the device = %d\n", static_cast<int>(error));
    }
    return ok;
}

// At most one lookup a second; the cache is shared, so it is locked.
bool nodeFromNt4(uint8_t node[6])
{
    // Held during the whole device lookup: threads arriving meanwhile wait, and can then take the
    // answer from the cache if the second has not changed.
    std::lock_guard<std::mutex> lock(g_nt4Mutex);
    uint32_t now = static_cast<uint32_t>(qx_TimeSeconds());
    if (g_nt4.valid && g_nt4.second == now) {
        std::memcpy(node, g_nt4.node, 6);
        return true;
    }
    if (!firstNetworkCard(g_nt4.node)) {
        // A failure is not cached, so the next call looks again even within the same second.
        g_nt4.valid = false;
        return false;
    }
    g_nt4.valid = true;
    g_nt4.second = now;
    std::memcpy(node, g_nt4.node, 6);
    return true;
}

bool nodeFromGuid(uint8_t node[6])
{
    uint8_t guid[16];
    if (!qx_CoCreateGuid(guid))
        return false;
    // Takes the last six of the sixteen bytes, at offsets 10 to 15.
    std::memcpy(node, guid + 10, 6);
    return true;
}

// The digits are checked before.
uint32_t hexNumber(const char* digits, int count)
{
    uint32_t v = 0;
    // The end pointer bounds the read, so the digits need no terminator. With at most 8 digits the
    // value fits 32 bits.
    std::from_chars(digits, digits + count, v, 16);
    return v;
}

void putBe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Fills a record; a null last means that the final field is drawn too. The node comes first
// because a random node uses up generator numbers before the others are drawn.
bool makeRecord(UuidRecord* record, const uint16_t* last)
{
    if (!record || !uuid_get_node(record->node))
        return false;
    uint32_t time = static_cast<uint32_t>(qx_TimeSeconds());
    uint32_t r = uuid_random32();
    uint16_t tail = last ? *last : uuid_random();
    record->time = htonl(time);
    // The generator stays below 100000000, so this half is at most 1525. A draw of 31415822 splits
    // into 479 and 24078.
    record->randHigh = htons(static_cast<uint16_t>(r / 65536));
    record->randLow = htons(static_cast<uint16_t>(r % 65536));
    record->rand16 = htons(tail);
    return true;
}

}  // namespace

uint32_t uuid_random32()
{
    LockGuard guard(g_lock);
    return nextValueLocked();
}

uint16_t uuid_random()
{
    return static_cast<uint16_t>(uuid_random32() % 65536);
}

void uuid_seed(uint32_t seed)
{
    LockGuard guard(g_lock);
    g_seed = seed > 0 ? seed : timeSeed();
    // Marks the state as seeded, or the first draw would replace the given seed with the
    // time-based one.
    g_seeded = 1;
}

// Sorts the system version into the kinds uuid_get_node chooses by; 0 means that both version
// queries failed or the platform is unknown.
int get_os_kind()
{
    QxOsVersion v{};
    if (!qx_GetVersionEx(true, v) && !qx_GetVersionEx(false, v))
        return 0;
    switch (v.platformId) {
    case 0:
        return 1;
    case 1:
        // Version 4.0 gives 2, which leads to a GUID node, while 4.10 gives 11 and so the adapter
        // list.
        return v.major == 4 && v.minor == 0 ? 2 : 11;
    case 2:
        if (v.major < 4)
            return 3;
        if (v.major == 4)
            return 4;
        if (v.major == 5 && v.minor == 1)
            return 14;
        if (v.major == 5 && v.minor == 2)
            return 15;
        // What is left from major version 5 on: 5.0 and 6.1 both give 13.
        return 13;
    default:
        return 0;
    }
}

// Succeeds in every case, since randomNode stands in when a source finds nothing. The node must
// have room for six bytes; it is not checked for null.
bool uuid_get_node(uint8_t node[6])
{
    int kind = get_os_kind();
    bool found;
    if (kind >= 5)
        found = nodeFromAdapters(node);
    else if (kind == 4)
        found = nodeFromNt4(node);
    else
        found = nodeFromGuid(node);
    if (!found)
        randomNode(node);
    return true;
}

bool uuid_create(UuidRecord* record)
{
    return makeRecord(record, nullptr);
}

// The value travels by address, so that 0 is a valid last field and only null asks for a random
// one.
bool uuid_create_with_last(UuidRecord* record, uint16_t last)
{
    return makeRecord(record, &last);
}

bool qx_CreateUuid(uint8_t id[16])
{
    if (!id)
        return false;
    // Cleared before the record is made, so a failure leaves zeros and not old bytes.
    std::memset(id, 0, 16);
    UuidRecord record;
    if (!uuid_create(&record))
        return false;
    // Fields go back to host order and are then written byte by byte, which gives the same layout
    // on every host. The time leads here, while in the record the node does.
    uint32_t time = ntohl(record.time);
    id[0] = static_cast<uint8_t>(time >> 24);
    id[1] = static_cast<uint8_t>(time >> 16);
    id[2] = static_cast<uint8_t>(time >> 8);
    id[3] = static_cast<uint8_t>(time);
    putBe16(id + 4, ntohs(record.randHigh));
    putBe16(id + 6, ntohs(record.randLow));
    std::memcpy(id + 8, record.node, 6);
    putBe16(id + 14, ntohs(record.rand16));
    return true;
}

bool uuid_to_string(const UuidRecord* record, char* out, int16_t outSize)
{
    // The text has 32 digits and 4 dashes, 36 characters, plus the terminator. The test also keeps
    // a negative size from turning into a huge size_t.
    if (!record || !out || outSize < 37)
        return false;
    const uint8_t* n = record->node;
    std::snprintf(out, static_cast<size_t>(outSize), "%02X%02X%02X%02X%02X%02X-%08X-%04X-%04X-%04X", n[0], n[1],
                  n[2], n[3], n[4], n[5], ntohl(record->time), ntohs(record->randHigh), ntohs(record->randLow),
                  ntohs(record->rand16));
    return true;
}

// Reads either letter case and skips dashes wherever they stand, so 32 bare digits work as well.
// The record is written only after the whole text has passed.
bool uuid_from_string(UuidRecord* record, const char* text)
{
    if (!record || !text || std::strlen(text) > 36)
        return false;
    char digits[32];
    int count = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == '-')
            continue;
        // The count is tested before the store, which keeps a 33rd digit from running past the
        // array.
        if (!std::isxdigit(static_cast<unsigned char>(*p)) || count == 32)
            return false;
        digits[count++] = *p;
    }
    if (count != 32)
        return false;
    for (int i = 0; i < 6; ++i)
        record->node[i] = static_cast<uint8_t>(hexNumber(digits + 2 * i, 2));
    // The digits lie in text order: 12 for the node, 8 for the time, then three groups of 4
    // starting at 20, 24 and 28.
    record->time = htonl(hexNumber(digits + 12, 8));
    record->randHigh = htons(static_cast<uint16_t>(hexNumber(digits + 20, 4)));
    record->randLow = htons(static_cast<uint16_t>(hexNumber(digits + 24, 4)));
    record->rand16 = htons(static_cast<uint16_t>(hexNumber(digits + 28, 4)));
    return true;
}

int uuid_node_kind(const uint8_t* node)
{
    if (!node)
        return UUID_NODE_NONE;
    if (node[0] == 'S' && node[1] == 'O')
        return UUID_NODE_SO;
    if (node[0] == 'T' && node[1] == 'Z')
        return UUID_NODE_RANDOM;
    // Any node without a tag counts as an adapter address, including one taken from a GUID.
    return UUID_NODE_ADAPTER;
}

int uuid_record_node_kind(const UuidRecord* record)
{
    return record ? uuid_node_kind(record->node) : UUID_NODE_NONE;
}

// Runs a fresh node lookup, so it may query devices or advance the generator.
int uuid_machine_node_kind()
{
    uint8_t node[6];
    return uuid_get_node(node) ? uuid_node_kind(node) : UUID_NODE_NONE;
}

void uuid_split(const UuidRecord* record, uint8_t node[6], int* nodeKind, uint32_t* time, uint16_t* randHigh,
                uint16_t* randLow, uint16_t* rand16)
{
    if (!record)
        return;
    if (node)
        std::memcpy(node, record->node, 6);
    if (nodeKind)
        *nodeKind = uuid_node_kind(record->node);
    if (time)
        *time = ntohl(record->time);
    if (randHigh)
        *randHigh = ntohs(record->randHigh);
    if (randLow)
        *randLow = ntohs(record->randLow);
    if (rand16)
        *rand16 = ntohs(record->rand16);
}

uint32_t uuid_ip_from_text(const char* text)
{
    if (!text)
        return INADDR_NONE;
    return ntohl(inet_addr(text));
}

bool uuid_ip_to_text(uint32_t address, char* out, size_t outSize)
{
    if (!out)
        return false;
    in_addr a;
    a.s_addr = htonl(address);
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &a, text, sizeof text))
        return false;
    size_t n = std::strlen(text);
    // The text is built in a local buffer first, so out stays untouched when it is too small.
    if (n + 1 > outSize)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

bool BytesToLetters(const uint8_t* in, size_t n, cString& out)
{
    out = "";
    if (!in)
        return false;
    std::string letters(2 * n, 'A');
    for (size_t i = 0; i < n; ++i) {
        // The high half comes first: 0x4F becomes "EP".
        letters[2 * i] = static_cast<char>('A' + (in[i] >> 4));
        letters[2 * i + 1] = static_cast<char>('A' + (in[i] & 15));
    }
    out.Assign(letters.data(), static_cast<int32_t>(letters.size()));
    return true;
}

int LettersToBytes(const cString& text, uint8_t* out, size_t outSize)
{
    if (!out)
        return -1;
    size_t pairs = text.length > 0 ? static_cast<size_t>(text.length) / 2 : 0;
    // Cleared before the size check, so a refused call or an empty text leaves a zero first byte
    // wherever there is room for one.
    if (outSize >= 1)
        out[0] = 0;
    if (outSize < pairs)
        return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data);
    for (size_t i = 0; i < pairs; ++i) {
        // Letters are masked, not checked: one outside A-P wraps round, so 'Q' counts as 0. An odd
        // last letter is ignored.
        unsigned high = (p[2 * i] - unsigned('A')) & 15u;
        unsigned low = (p[2 * i + 1] - unsigned('A')) & 15u;
        out[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return static_cast<int>(pairs);
}
