// The records and calls of the text-extraction engine as the library uses
// them. Every record holds its own size; fields the library does not use are
// kept as reserved room so that the fixed offsets hold.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Fixes the binary layout of the records exchanged with the extraction engine, along with the
// flags, formats, message codes and type ids used in them. The job is the centre: it points to the
// error record, the output, the input file or stream and the container, and the engine writes the
// type it found back into it. The asserts further down pin sizes and offsets at compile time, so a
// field can change only if the reserved room next to it changes by the same number of bytes.
struct TextExtractErrorInfo {  // 120 bytes
    uint32_t structSize;
    uint32_t reserved0;
    uint32_t messageCount;   // codes placed in messageCodes
    uint32_t reserved1;
    int32_t* messageCodes;   // room for messageCapacity codes
    char* messageText;       // textBufferSize bytes
    void** messageArgs1;
    void** messageArgs2;
    void** messageArgs3;
    uint32_t textBufferSize;
    uint32_t messageCapacity;
    uint8_t reserved2[56];
};

using TextExtractOutputFn = int (*)(void* context, const char* text, int length);

// Has fields for three destinations: a file, a memory buffer and a callback. The format ends at
// byte 52, and 148 reserved bytes bring the record to 200.
struct TextExtractOutput {  // 200 bytes
    uint32_t structSize;
    uint32_t reserved0;
    const char* outputFile;
    char* buffer;
    uint32_t bufferSize;
    uint32_t reserved1;
    TextExtractOutputFn callback;
    void* callbackContext;
    uint32_t outputFormat;  // 238 UTF-8 text, 108 content as XML
    uint8_t reserved2[148];
};

using TextExtractSeekFn = void (*)(void* source, int32_t position);
using TextExtractReadFn = uint32_t (*)(void* source, void* buffer, uint32_t count);

// The record's own size is not at the front here: read ends at byte 64, and 28 reserved bytes lead
// up to 92.
struct TextExtractInputStream {  // 216 bytes, its size at 92
    const char* displayName;
    uint8_t reserved0[8];
    uint32_t size;
    uint8_t reserved1[20];
    void* source;
    // The position is signed, so the largest offset it can be given is 2147483647, although size
    // is unsigned.
    TextExtractSeekFn seek;
    TextExtractReadFn read;
    uint8_t reserved2[28];
    uint32_t structSize;
    uint8_t reserved3[120];
};

struct TextExtractContainer {  // 96 bytes
    uint32_t structSize;
    uint32_t mode;  // 6
    const char* outputFolder;
    uint8_t reserved[80];
};

// Holds plain pointers and frees nothing, so what they point at must stay valid for as long as the
// job is in use.
struct TextExtractJob {  // 208 bytes
    uint32_t structSize;
    uint8_t reserved0[28];
    TextExtractErrorInfo* errorInfo;
    uint32_t timeLimitMs;  // 0: none
    uint8_t reserved1[20];
    TextExtractOutput* output;
    const char* inputFile;
    TextExtractInputStream* inputStream;
    uint8_t reserved2[16];
    uint32_t flags;
    uint32_t jobOptions;  // ours: the message's own option values
    uint8_t reserved3[24];
    // At 136: jobOptions ends at 112, and 24 reserved bytes follow.
    int32_t typeId;  // set by the engine
    uint8_t reserved4[12];
    TextExtractContainer* container;
    uint8_t reserved5[48];
};

// Both folder paths are stored inside the record rather than pointed at, so each has to fit in 200
// bytes.
struct TextExtractOptions {  // 7000 bytes
    uint32_t structSize;
    uint8_t reserved0[3876];
    char homeDir[200];
    // Leads from the end of homeDir to textFlags: 3880 + 200 + 1848 = 5928.
    uint8_t reserved1[1848];
    uint32_t textFlags;
    uint8_t reserved2[536];
    uint32_t binaryFlags;
    uint8_t reserved3[292];
    char tempFileDir[200];
    uint8_t reserved4[36];
};

// The tag begins at 4 + 736 = 740 and ends at 748; 252 more bytes make 1000.
struct TextExtractOptions2 {  // 1000 bytes
    uint32_t structSize;
    uint8_t reserved0[736];
    char tag[8];
    uint8_t reserved1[252];
};

// The numbers assume 8-byte pointers, so a 32-bit build stops here too.
static_assert(sizeof(TextExtractErrorInfo) == 120);
static_assert(offsetof(TextExtractErrorInfo, messageCount) == 0x08);
static_assert(offsetof(TextExtractErrorInfo, messageCodes) == 0x10);
static_assert(offsetof(TextExtractErrorInfo, messageText) == 0x18);
static_assert(offsetof(TextExtractErrorInfo, textBufferSize) == 0x38);
static_assert(sizeof(TextExtractOutput) == 200);
static_assert(offsetof(TextExtractOutput, outputFile) == 0x08);
static_assert(offsetof(TextExtractOutput, buffer) == 0x10);
static_assert(offsetof(TextExtractOutput, bufferSize) == 0x18);
static_assert(offsetof(TextExtractOutput, callback) == 0x20);
static_assert(offsetof(TextExtractOutput, callbackContext) == 0x28);
static_assert(offsetof(TextExtractOutput, outputFormat) == 0x30);
static_assert(sizeof(TextExtractInputStream) == 216);
static_assert(offsetof(TextExtractInputStream, size) == 0x10);
static_assert(offsetof(TextExtractInputStream, source) == 0x28);
static_assert(offsetof(TextExtractInputStream, seek) == 0x30);
static_assert(offsetof(TextExtractInputStream, read) == 0x38);
static_assert(offsetof(TextExtractInputStream, structSize) == 92);
static_assert(sizeof(TextExtractContainer) == 96);
static_assert(offsetof(TextExtractContainer, outputFolder) == 0x08);
static_assert(sizeof(TextExtractJob) == 208);
static_assert(offsetof(TextExtractJob, errorInfo) == 0x20);
static_assert(offsetof(TextExtractJob, timeLimitMs) == 0x28);
static_assert(offsetof(TextExtractJob, output) == 0x40);
static_assert(offsetof(TextExtractJob, inputFile) == 0x48);
static_assert(offsetof(TextExtractJob, inputStream) == 0x50);
static_assert(offsetof(TextExtractJob, flags) == 0x68);
static_assert(offsetof(TextExtractJob, typeId) == 0x88);
static_assert(offsetof(TextExtractJob, container) == 0x98);
static_assert(sizeof(TextExtractOptions) == 7000);
static_assert(offsetof(TextExtractOptions, homeDir) == 3880);
static_assert(offsetof(TextExtractOptions, textFlags) == 5928);
static_assert(offsetof(TextExtractOptions, binaryFlags) == 6468);
static_assert(offsetof(TextExtractOptions, tempFileDir) == 6764);
static_assert(sizeof(TextExtractOptions2) == 1000);
static_assert(offsetof(TextExtractOptions2, tag) == 740);

}  // extern "C"

// Job flags.
constexpr uint32_t kTxJustDetectType = 0x80;
// Each job flag is one bit, so they combine: 0x80 | 0x4000 is 0x4080.
constexpr uint32_t kTxExtractContainerItems = 0x4000;
// Our per-job option word.
constexpr uint32_t kTxJobExtractLinks = 0x1;
constexpr uint32_t kTxJobSkipProperties = 0x2;
// The top bit tells a word given with no options, 0x80000000, from one left at 0.
constexpr uint32_t kTxJobOptionsGiven = 0x80000000u;
// Output formats.
constexpr uint32_t kTxFormatUtf8 = 238;
constexpr uint32_t kTxFormatXml = 108;
// Message codes.
constexpr int32_t kTxMessageEncrypted = 17;
constexpr int32_t kTxMessageTimedOut = 13;
constexpr int32_t kTxMessageDamaged = 3;
// The type ids this engine answers.
enum : int32_t {
    // The enum is based on int32_t, the same type as the job's typeId.
    kTxTypeText = 202,
    kTxTypeOle2Other = 205,
    kTxTypeBinary = 207,
    kTxTypeWord = 209,
    kTxTypeRtf = 212,
    kTxTypeZip = 223,
    kTxTypeOoxml = 225,
    kTxTypeHtml = 226,
    kTxTypePdf = 227,
    kTxTypeExcel = 230,
    kTxTypeXml = 234,
    kTxTypeGzip = 266,
    kTxTypeTar = 275,
};
