// The file-type sniffer: recognises archives, CAD formats, rights-protected
// Office documents and a set of industry formats from their bytes, in its
// own numbering (sniff codes 10000-10046), and translates the answer into
// the DLP engine's file type codes.
#pragma once

#include <cstdint>

constexpr uint32_t kSniffUnknown = 10000;
constexpr uint32_t kSniffHeadSize = 298;
constexpr uint32_t kSniffRightsHeadSize = 2400;

struct SniffResult {
    uint32_t fileClass;  // 0 nothing found, 1 text/document, 3 archive, 5 rights-protected, 6 binary/CAD/other
    uint32_t type;       // a sniff code while detecting, a file type code afterwards
};

struct SearchPattern {
    uint8_t exact;    // 1 bytes as they are, 0 ASCII A-Z folded on both sides
    uint32_t length;
    uint8_t* bytes;   // owned copy
};

struct CadScanConfig {
    uint32_t chunkSize;
    uint32_t overlap;
    static void Init(CadScanConfig& config, int kilobytes);
    static void Clear(CadScanConfig& config);
};

struct SearchResult {
    int32_t status;  // 0 found, -1 not found
    uint32_t offset;
};

class FileTypeSniffer {
public:
    FileTypeSniffer() = default;
    ~FileTypeSniffer() { Uninit(); }
    FileTypeSniffer(const FileTypeSniffer&) = delete;
    FileTypeSniffer& operator=(const FileTypeSniffer&) = delete;

    int32_t Init()
    {
        m_ready = 1;
        return 0;
    }
    void Uninit() { m_ready = 0; }
    bool IsReady() const { return m_ready != 0; }

    // On entry result->type holds the caller's file type code; mediaType is 2.
    int32_t SniffPath(SniffResult* result, const char* path, uint32_t mediaType) const;
    // A memory block, or with mediaType 2 the path in data.
    int32_t SniffMedia(SniffResult* result, const uint8_t* data, uint32_t mediaType, uint32_t size) const;
    // The block when size is not 0, else the file whose path is data. Works
    // whether or not the holder is ready.
    int32_t ScanCadSignatures(SniffResult* result, const uint8_t* data, uint32_t mediaType, uint32_t size) const;

    static const char* TypeName(uint32_t code, int kind);
    int32_t Reserved(uint32_t, void*, void*, void*) const { return 0; }

private:
    void RunChain(SniffResult* result, const uint8_t* head, uint32_t length) const;
    // The chain over the file's head; an empty path gives -1 with the type translated.
    int32_t SniffFile(SniffResult* result, const char* path) const;

    uint8_t m_ready = 0;
};

FileTypeSniffer* SnifferAlloc();
void SnifferFree(FileTypeSniffer* sniffer);

// -1 for a sniff code without file type code.
int32_t MapSniffTypeToEngineType(uint32_t sniffCode);
const char* GetSniffTypeName(uint32_t code);
const char* GetFileTypeCodeName(int32_t code);

// Returns 0; found or not in out->status. Patterns under 3 bytes or longer
// than the text are never found.
int32_t BoyerMooreSearch(const uint8_t* text, uint32_t textLength, const SearchPattern* pattern, SearchResult* out);
// The caller frees out->bytes.
int32_t InitSearchPattern(const uint8_t* bytes, uint32_t length, uint8_t exact, SearchPattern* out);
bool ContainsBytes(const uint8_t* data, int32_t length, const uint8_t* pattern, int32_t patternLength);
// The first count bytes of the file in a new zero-filled buffer of count + 1
// bytes (the caller frees it); 0, -1 no path, -4 no memory, -5 open or read.
int32_t ReadFileHead(const char* path, uint8_t** buffer, uint32_t* length, uint32_t count);
