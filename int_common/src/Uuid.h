// 16-byte identifiers of filter records (adapter address, time and a small
// generator), their text form, and the letter codec that stores binary
// tables in settings text as capitals A-P.
#pragma once

#include <cstddef>
#include <cstdint>

#include "int_common/src/qxString.h"

// The working form, 16 bytes without padding; time and the three 16-bit
// fields are held big-endian.
struct __attribute__((packed)) UuidRecord {
    uint8_t node[6];
    uint32_t time;
    uint16_t randHigh;
    uint16_t randLow;
    uint16_t rand16;
};
static_assert(sizeof(UuidRecord) == 16);

// Bytes 0-3 time, 4-5 randHigh, 6-7 randLow (all big-endian), 8-13 the node,
// 14-15 rand16 (big-endian). Compared as the three numbers then the bytes.
struct tagQxUuidStruc {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(tagQxUuidStruc) == 16);

// Node kinds: 0 none, 1 an adapter address, 2 "S","O", 3 "T","Z" (random).
constexpr int UUID_NODE_NONE = 0;
constexpr int UUID_NODE_ADAPTER = 1;
constexpr int UUID_NODE_SO = 2;
constexpr int UUID_NODE_RANDOM = 3;

bool qx_CreateUuid(uint8_t id[16]);
bool uuid_create(UuidRecord* record);
// The same with the last field given by the caller.
bool uuid_create_with_last(UuidRecord* record, uint16_t last);

// The generator: (x * 31415821 + 1) mod 100000000, seeded on first use.
uint16_t uuid_random();
uint32_t uuid_random32();
// A seed above 0 is used as is, else the time-based seed.
void uuid_seed(uint32_t seed);

bool uuid_get_node(uint8_t node[6]);
int get_os_kind();

bool uuid_to_string(const UuidRecord* record, char* out, int16_t outSize);
bool uuid_from_string(UuidRecord* record, const char* text);

int uuid_node_kind(const uint8_t* node);
int uuid_record_node_kind(const UuidRecord* record);
int uuid_machine_node_kind();
// Each output is optional; numbers come back in host order.
void uuid_split(const UuidRecord* record, uint8_t node[6], int* nodeKind, uint32_t* time, uint16_t* randHigh,
                uint16_t* randLow, uint16_t* rand16);

// IPv4 text to a host-order address (0xFFFFFFFF for bad text), and back;
// false when out cannot hold the text.
uint32_t uuid_ip_from_text(const char* text);
bool uuid_ip_to_text(uint32_t address, char* out, size_t outSize);

bool BytesToLetters(const uint8_t* in, size_t n, cString& out);
// -1 when out is null or outSize < length / 2; else the bytes written.
int LettersToBytes(const cString& text, uint8_t* out, size_t outSize);
