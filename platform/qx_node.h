// Node-id sources of the identifier library: the OS version query, the
// network adapter list, the NT 4 network-card registry key with its driver
// queries, and GUIDs. On Linux the adapter list comes from /sys/class/net;
// the NT 4 card table is empty unless a test fills it; GUIDs are kernel
// random bytes. The *ForTest hooks select and fill the sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct QxOsVersion {
    uint32_t platformId;  // 0 Win32s, 1 Windows 9x, 2 NT
    uint32_t major;
    uint32_t minor;
};

// The version query with the extended record, or with the basic one;
// false when the query is refused.
bool qx_GetVersionEx(bool extended, QxOsVersion& out);

constexpr uint32_t QX_ERROR_SUCCESS = 0;
constexpr uint32_t QX_ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t QX_ERROR_BUFFER_OVERFLOW = 111;
constexpr uint32_t QX_ERROR_NO_DATA = 232;

struct QxAdapterInfo {
    QxAdapterInfo* next;
    char name[260];
    uint32_t addressLength;
    uint8_t address[8];
};

// Fills a list of adapters into buffer: with too small a buffer (or none)
// *size gets the size needed and the result is QX_ERROR_BUFFER_OVERFLOW.
// Lists the interfaces of our network namespace that have a hardware device
// behind them (/sys/class/net/<name>/device), are not loopback and have a
// 6-byte address that is not all zero, in interface-index order.
uint32_t qx_GetAdaptersInfo(QxAdapterInfo* buffer, uint32_t* size);

// The NT 4 "NetworkCards" key and the network driver behind a card.
bool qx_RegEnumNetworkCardKey(uint32_t index, std::string& keyName);
bool qx_RegQueryNetworkCardText(const std::string& keyName, const char* valueName, std::string& out);
// QX_ERROR_SUCCESS when the device name is known, QX_ERROR_FILE_NOT_FOUND when not.
uint32_t qx_QueryDosDevice(const std::string& name);
bool qx_DefineDosDevice(const std::string& name, const std::string& target);
// QX_ERROR_SUCCESS, or the error code.
uint32_t qx_RemoveDosDevice(const std::string& name, const std::string& target);
// A handle, or -1.
int qx_OpenDevice(const std::string& path);
// The driver's answer to a statistics query of one object id.
bool qx_DeviceQueryOid(int handle, uint32_t oid, uint8_t* answer, uint32_t answerSize, uint32_t* returned);
void qx_CloseDevice(int handle);

// A new GUID; false when none could be made.
bool qx_CoCreateGuid(uint8_t guid[16]);

// ---- test hooks ----
// nullptr restores the host's answer (NT, version 10.0).
void qx_SetOsVersionForTest(const QxOsVersion* version, bool refuseExtended = false, bool refuseBasic = false);
// A folder in place of /sys/class/net whose entries, with their "ifindex"
// files, stand for the interfaces (empty restores the system); a result
// other than QX_ERROR_SUCCESS makes every adapter query fail with it.
void qx_SetNetClassRootForTest(const std::string& root);
void qx_SetAdaptersInfoFailureForTest(uint32_t error);

struct QxNetCard {
    std::string keyName;  // the subkey, a number as text
    std::optional<std::string> serviceName;
    std::optional<std::string> description;
    std::optional<std::string> title;
    bool deviceKnown = true;  // known to the device-name query
    bool openable = true;
    bool answers = true;  // the driver answers queries
    uint32_t medium = 0;
    std::vector<uint8_t> address;  // the answer to the address query
};
void qx_SetNetCardsForTest(std::vector<QxNetCard> cards);
// Device names still defined by qx_DefineDosDevice.
size_t qx_DefinedDosDevicesForTest();

using QxGuidFn = bool (*)(uint8_t guid[16]);
void qx_SetGuidSourceForTest(QxGuidFn fn);
