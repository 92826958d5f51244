/*
 * Supplies the sources from which node ids are made: an OS version record, the network adapters, a
 * table of network cards and GUIDs. Adapters are read afresh from the system or a test folder on
 * each query, while the cards and their device names live purely in memory. A card is reached by
 * enumerating its key, reading its service name, defining that name if it is not known, opening it
 * and querying the handle. One mutex guards the shared state except the GUID source, which is
 * atomic.
 */
#include "platform/qx_node.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <net/if.h>
#include <set>
#include <sys/random.h>
#include <sys/stat.h>

namespace {

constexpr uint32_t kOidMediaInUse = 0x00010104;
constexpr uint32_t kOid8023Address = 0x01010102;
constexpr uint32_t kOidWanAddress = 0x04010102;
constexpr uint32_t kIffLoopback = 0x8;

// Guards the variables below, apart from the atomic g_guid. Functions in this namespace that touch
// them, such as cardByKey, expect the caller to hold it.
std::mutex g_mutex;
// Version hook.
QxOsVersion g_version{2, 10, 0};
bool g_refuseExtended = false;
bool g_refuseBasic = false;
// Adapter hooks.
std::string g_netRoot;
uint32_t g_adapterFailure = QX_ERROR_SUCCESS;
// NT 4 card table and the device names defined for it.
std::vector<QxNetCard> g_cards;
std::set<std::string> g_defined;
std::atomic<QxGuidFn> g_guid{nullptr};

struct Interface {
    int index;
    std::string name;
    uint8_t address[6];
};

bool readLine(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    // False for a file that cannot be opened and for an empty one; a file holding just a line
    // break gives true and an empty string.
    return static_cast<bool>(std::getline(in, out));
}

bool parseMac(const std::string& text, uint8_t out[6])
{
    unsigned v[6];
    char tail;
    // The final %c detects trailing text: "00:11:22:33:44:55" converts six items and passes, while
    // a further ":66" makes it seven and is refused. A shorter address converts fewer than six.
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &tail) != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        out[i] = static_cast<uint8_t>(v[i]);
    return true;
}

// Names and indexes: from the network namespace we run in, or from the
// ifindex files of a test folder.
std::vector<std::pair<int, std::string>> interfaceNames(const std::string& testRoot)
{
    std::vector<std::pair<int, std::string>> names;
    if (testRoot.empty()) {
        if (struct if_nameindex* list = ::if_nameindex()) {
            // The array ends with an entry whose index is 0, and it must be released with
            // if_freenameindex.
            for (struct if_nameindex* i = list; i->if_index != 0 && i->if_name; ++i)
                names.emplace_back(static_cast<int>(i->if_index), i->if_name);
            ::if_freenameindex(list);
        }
        return names;
    }
    DIR* dir = ::opendir(testRoot.c_str());
    if (!dir)
        return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        std::string text;
        // An entry without a readable "ifindex" file is left out, so stray files in the test
        // folder do no harm.
        if (name != "." && name != ".." && readLine(testRoot + "/" + name + "/ifindex", text))
            names.emplace_back(std::atoi(text.c_str()), name);
    }
    ::closedir(dir);
    return names;
}

std::vector<Interface> hardwareInterfaces(const std::string& testRoot)
{
    const std::string root = testRoot.empty() ? "/sys/class/net" : testRoot;
    auto names = interfaceNames(testRoot);
    // Pairs compare by index first, as numbers, so index 2 comes before 10. This gives a stable
    // order whatever order the names arrived in.
    std::sort(names.begin(), names.end());
    std::vector<Interface> found;
    for (const auto& [index, name] : names) {
        std::string base = root + "/" + name;
        struct stat st;
        // lstat looks at the "device" entry itself, so a link counts even if its target cannot be
        // reached. A name with a slash would point outside the root folder and is skipped.
        if (name.find('/') != std::string::npos || ::lstat((base + "/device").c_str(), &st) != 0)
            continue;
        std::string text;
        // The text is hexadecimal and may start with 0x: "0x9" has bit 0x8 set and is skipped,
        // "0x1003" has not and stays. An interface whose flags cannot be read is kept.
        if (readLine(base + "/flags", text) && (std::strtoul(text.c_str(), nullptr, 16) & kIffLoopback))
            continue;
        Interface iface{};
        iface.index = index;
        iface.name = name;
        if (!readLine(base + "/address", text) || !parseMac(text, iface.address))
            continue;
        if (std::all_of(iface.address, iface.address + 6, [](uint8_t b) { return b == 0; }))
            continue;
        found.push_back(iface);
    }
    return found;
}

// Returns the first card with the key, or null. The pointer leads into g_cards, so it may be used
// just as long as g_mutex is held.
const QxNetCard* cardByKey(const std::string& key)
{
    for (const QxNetCard& card : g_cards)
        if (card.keyName == key)
            return &card;
    return nullptr;
}

bool kernelGuid(uint8_t guid[16])
{
    size_t got = 0;
    while (got < 16) {
        // The kernel may deliver fewer bytes than asked, so each round requests the rest: after 10
        // bytes, 6 more at guid + 10.
        ssize_t n = getrandom(guid + got, 16 - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    // A version-4 GUID.
    guid[6] = static_cast<uint8_t>((guid[6] & 0x0F) | 0x40);
    // Sets the top two bits to binary 10, the standard variant: 0xFF becomes 0xBF. In the same way
    // 0xAB in byte 6 becomes 0x4B, with the version in the upper half.
    guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
    return true;
}

}  // namespace

bool qx_GetVersionEx(bool extended, QxOsVersion& out)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Each form of the query has its own refusal flag, so a test can refuse the extended one and
    // still let the basic one answer.
    if (extended ? g_refuseExtended : g_refuseBasic)
        return false;
    out = g_version;
    return true;
}

uint32_t qx_GetAdaptersInfo(QxAdapterInfo* buffer, uint32_t* size)
{
    if (!size)
        return 87;  // invalid parameter
    std::string root;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_adapterFailure != QX_ERROR_SUCCESS)
            return g_adapterFailure;
        // Copied so that the slower reading of interface files runs without the lock.
        root = g_netRoot;
    }
    std::vector<Interface> list = hardwareInterfaces(root);
    if (list.empty())
        return QX_ERROR_NO_DATA;
    // The list is rebuilt on every call, so a size learned from an earlier call can be too small
    // if an interface has appeared since; callers must be ready to ask again.
    uint64_t needed = uint64_t(list.size()) * sizeof(QxAdapterInfo);
    // *size is read only when there is a buffer. With two adapters and 280-byte records, as on
    // 64-bit Linux, anything below 560 gets the overflow answer and writes no record.
    if (!buffer || *size < needed) {
        *size = static_cast<uint32_t>(needed);
        return QX_ERROR_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        QxAdapterInfo& info = buffer[i];
        std::memset(&info, 0, sizeof info);
        // The links point into the caller's own array, so the list lasts as long as that buffer,
        // and copying it elsewhere leaves them pointing at the old place.
        info.next = i + 1 < list.size() ? &buffer[i + 1] : nullptr;
        std::snprintf(info.name, sizeof info.name, "%s", list[i].name.c_str());
        info.addressLength = 6;
        std::memcpy(info.address, list[i].address, 6);
    }
    return QX_ERROR_SUCCESS;
}

bool qx_RegEnumNetworkCardKey(uint32_t index, std::string& keyName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Callers count up from 0 until this returns false.
    if (index >= g_cards.size())
        return false;
    keyName = g_cards[index].keyName;
    return true;
}

bool qx_RegQueryNetworkCardText(const std::string& keyName, const char* valueName, std::string& out)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const QxNetCard* card = cardByKey(keyName);
    if (!card || !valueName)
        return false;
    const std::optional<std::string>* value = nullptr;
    if (std::strcmp(valueName, "ServiceName") == 0)
        value = &card->serviceName;
    else if (std::strcmp(valueName, "Description") == 0)
        value = &card->description;
    else if (std::strcmp(valueName, "Title") == 0)
        value = &card->title;
    // Null means an unknown value name, an empty optional means the card lacks that value; both
    // give false. A value that is present but empty still gives true.
    if (!value || !value->has_value())
        return false;
    out = **value;
    return true;
}

uint32_t qx_QueryDosDevice(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_defined.count(name))
        return QX_ERROR_SUCCESS;
    // A name also counts as known without being defined, if it is the service name of a card
    // marked deviceKnown.
    for (const QxNetCard& card : g_cards)
        if (card.serviceName && *card.serviceName == name && card.deviceKnown)
            return QX_ERROR_SUCCESS;
    return QX_ERROR_FILE_NOT_FOUND;
}

bool qx_DefineDosDevice(const std::string& name, const std::string& target)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // The target has to match the name: "E100" can be defined for "\Device\E100" and nothing else.
    if (target != "\\Device\\" + name)
        return false;
    // A set holds a name once, so defining it twice still takes a single removal to undo.
    g_defined.insert(name);
    return true;
}

uint32_t qx_RemoveDosDevice(const std::string& name, const std::string& target)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (target != "\\Device\\" + name || g_defined.erase(name) != 1)
        return QX_ERROR_FILE_NOT_FOUND;
    return QX_ERROR_SUCCESS;
}

int qx_OpenDevice(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const std::string prefix = "\\\\.\\";
    if (path.compare(0, prefix.size(), prefix) != 0)
        return -1;
    std::string name = path.substr(prefix.size());
    for (size_t i = 0; i < g_cards.size(); ++i) {
        const QxNetCard& card = g_cards[i];
        // The card must be openable and its name known, by itself or through qx_DefineDosDevice.
        // The table index serves as the handle, so a handle means something else once the table is
        // replaced.
        if (card.serviceName && *card.serviceName == name && card.openable &&
            (card.deviceKnown || g_defined.count(name)))
            return static_cast<int>(i);
    }
    return -1;
}

bool qx_DeviceQueryOid(int handle, uint32_t oid, uint8_t* answer, uint32_t answerSize, uint32_t* returned)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (handle < 0 || static_cast<size_t>(handle) >= g_cards.size() || !answer || !returned)
        return false;
    const QxNetCard& card = g_cards[static_cast<size_t>(handle)];
    if (!card.answers)
        return false;
    if (oid == kOidMediaInUse) {
        if (answerSize < 4)
            return false;
        std::memcpy(answer, &card.medium, 4);
        *returned = 4;
        return true;
    }
    if (oid == kOid8023Address || oid == kOidWanAddress) {
        // The whole stored address must fit. Its length is not fixed at 6, so callers have to
        // check *returned, which is not written on failure.
        if (card.address.size() > answerSize)
            return false;
        std::memcpy(answer, card.address.data(), card.address.size());
        *returned = static_cast<uint32_t>(card.address.size());
        return true;
    }
    return false;
}

// Nothing to release: a handle is an index and opening keeps no state.
void qx_CloseDevice(int) {}

bool qx_CoCreateGuid(uint8_t guid[16])
{
    if (!guid)
        return false;
    if (QxGuidFn fn = g_guid.load(std::memory_order_acquire))
        return fn(guid);
    return kernelGuid(guid);
}

void qx_SetOsVersionForTest(const QxOsVersion* version, bool refuseExtended, bool refuseBasic)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_version = version ? *version : QxOsVersion{2, 10, 0};
    // With a null version both refusal flags are dropped, whatever was passed, so one call with
    // null resets everything.
    g_refuseExtended = version && refuseExtended;
    g_refuseBasic = version && refuseBasic;
}

void qx_SetNetClassRootForTest(const std::string& root)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_netRoot = root;
}

void qx_SetAdaptersInfoFailureForTest(uint32_t error)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_adapterFailure = error;
}

void qx_SetNetCardsForTest(std::vector<QxNetCard> cards)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cards = std::move(cards);
    // Defined names belong to the old table; left in place, they could make a card of the new one
    // openable and distort the count of names still defined.
    g_defined.clear();
}

size_t qx_DefinedDosDevicesForTest()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_defined.size();
}

void qx_SetGuidSourceForTest(QxGuidFn fn)
{
    g_guid.store(fn, std::memory_order_release);
}
