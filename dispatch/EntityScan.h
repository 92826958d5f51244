// Scanning one entity (a body, an attachment, a member): the time budget,
// the charset, the DLP scans, one keyword pass per separator set of the
// scan option, and the evaluation after each pass.
#pragma once

#include <cstdint>
#include <memory>

#include "int_common/src/Media.h"
#include "int_common/src/QxAllocSeam.h"
#include "int_common/src/ReadBuf.h"
#include "rules/qx_ResultEval.h"

class CClassifyInfo;
struct QxScanSection;
struct QxScanOption;

// Result codes of the entity scan.
constexpr int32_t QX_ENTITY_OK = 0x01D10000;
constexpr int32_t QX_ENTITY_NO_MEMORY = static_cast<int32_t>(0x81D10005u);
constexpr int32_t QX_ENTITY_FILE = static_cast<int32_t>(0x81D10018u);
constexpr int32_t QX_ENTITY_TIME_OUT = static_cast<int32_t>(0x81D10025u);
constexpr int32_t QX_ENTITY_MEDIA_TYPE = static_cast<int32_t>(0x81D11301u);
constexpr int32_t QX_ENTITY_NOT_AVAILABLE = static_cast<int32_t>(0x81D11303u);
constexpr int32_t QX_ENTITY_NO_CONVERSION = static_cast<int32_t>(0x81D11307u);
constexpr int32_t QX_ENTITY_MATCH_LIMIT = static_cast<int32_t>(0x81D1131Bu);
// A text (field, name or content) that cannot be scanned whole: longer than
// the 32-bit offsets of the hit records and the DLP scans reach, longer
// than the normaliser takes, or longer than one matcher range with a set
// whose matches windows could cut unseen.
constexpr int32_t QX_ENTITY_TEXT_TOO_LONG = static_cast<int32_t>(0x81D10008u);

int _processEntity(CClassifyInfo* info, signed char isBody, int scanParts, const QxHeaderList& headers,
                   const CMediaBase* media, const char* entityName, const char* charset, int layer, int fileClass,
                   int fileType, int64_t fileSize);

// The keyword status of the normalised text, or 0x81D10005.
int _DoNormalizeAndContFiltScan(CClassifyInfo* info, const char* text, uint64_t length, signed char singleByte,
                                int separatorIndex);

// The DLP scans of one text, by the set's DLP kind (1 compliance ids, 2
// template names); nothing for kind 0. fieldName NULL for the content.
void DispatchDlpScan(int kind, const char* text, uint32_t length, CClassifyInfo* info, QxScanOption* compiled,
                     signed char isBody, const char* fieldName, int fileClass, int fileType, int64_t fileSize);
// 1 compliance ids, 2 template names, else 0.
int DlpKindOf(const QxScanOption* compiled);

// Seams through which the entity scan reaches the keyword scan and the
// evaluation; NULL restores the engine's. Set before any scan runs.
using QxEntityScanFn = int32_t (*)(QxScanSection* section, const char* buffer, uint32_t length,
                                   signed char singleByte, uint32_t separatorIndex, signed char headerField,
                                   int headerIndex, bool notSupported);
using QxEntityEvalFn = int32_t (*)(CClassifyInfo* info, uint8_t isBody, const QxHeaderList& headers,
                                   uint32_t separatorIndex, uint32_t entityFlags);
void SetEntityScanSeams(QxEntityScanFn scan, QxEntityEvalFn eval);
// The same for the entity's conversion to UTF-8 (_convertContent2UTF8).
using QxEntityConvertFn = CMediaBase* (*)(const CMediaBase& media, cString& charset, bool& converted,
                                          bool& utf8Text, int mode);
void SetEntityConvertSeam(QxEntityConvertFn convert);
// The keyword scan and the evaluation through those seams, for the scans of
// names outside _processEntity (the member-name scans of decomposition).
int32_t EntitySeamScan(QxScanSection* section, const char* buffer, uint32_t length, signed char singleByte,
                       uint32_t separatorIndex, signed char headerField, int headerIndex, bool notSupported);
int32_t EntitySeamEvaluate(CClassifyInfo* info, uint8_t isBody, const QxHeaderList& headers, uint32_t separatorIndex,
                           uint32_t entityFlags);

// The longest text an entity scan takes (0xFFFFFFFF, the reach of 32-bit
// offsets); tests lower it. 0 restores the default. Texts longer than the
// keyword scan's window are scanned in windows.
void SetEntityTextLimitForTest(uint64_t limit);
uint64_t EntityTextLimit();

// The dispatcher's own allocations (the text of a body file).
QxAllocSeam& DispatchAllocSeam();

// Opens the reader of a content file; tests substitute short readers. The
// open failure of CFileReadBuffer passes through. NULL restores the default.
using QxFileReaderFactory = std::unique_ptr<CFileReadBuffer> (*)(const char* path);
void SetFileReaderFactoryForTest(QxFileReaderFactory factory);

// The text of a content file: in `small` while a string holds it, else in
// a block of its own.
struct QxContentText {
    QxContentText() = default;
    QxContentText(const QxContentText&) = delete;
    QxContentText& operator=(const QxContentText&) = delete;
    ~QxContentText();

    cString small;
    char* block = nullptr;  // from DispatchAllocSeam; freed here
    const char* data = "";
    uint64_t length = 0;
};

// A content file read whole, in reads of at most the keyword scan's window:
// QX_ENTITY_OK; QX_ENTITY_FILE when it cannot be opened (logged with its
// path) or gives fewer bytes than its size; QX_ENTITY_NO_MEMORY;
// QX_ENTITY_TEXT_TOO_LONG (logged) above the limit. binary reads with
// ReadBinary. Other reader failures propagate.
int32_t ReadContentFile(const char* path, bool binary, QxContentText& out);
