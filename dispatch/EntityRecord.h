// The unit of work of attachment processing and of the decomposition
// callbacks: one entity record per attachment or extraction
// request, handed to the virus-scan engine as the user data of every
// callback; and the three type and name helpers they share.
#pragma once

#include <cstdint>
#include <string>

#include "dispatch/ZqapiWrapper.h"
#include "int_common/src/qxString.h"
#include "rules/qx_ResultEval.h"

class CClassifyInfo;
struct QxScanOption;

// Codes of the decomposition.
constexpr int32_t QX_DECOMPOSE_OK = 0x01D10000;
constexpr int32_t QX_DECOMPOSE_NO_MEMORY = static_cast<int32_t>(0x81D10005u);
constexpr int32_t QX_DECOMPOSE_SHORT_READ = static_cast<int32_t>(0x81D1130Cu);
constexpr int32_t QX_DECOMPOSE_CALLBACK_FAILED = static_cast<int32_t>(0x81D1130Du);
constexpr int32_t QX_DECOMPOSE_LIMIT = static_cast<int32_t>(0x81D11314u);  // count or depth
constexpr int32_t QX_DECOMPOSE_PASSWORD = static_cast<int32_t>(0x81D11315u);
constexpr int32_t QX_DECOMPOSE_EXTRACT_ERROR = static_cast<int32_t>(0x81D11316u);
constexpr int32_t QX_DECOMPOSE_TEXT_FAILED = static_cast<int32_t>(0x81D11318u);
constexpr int32_t QX_DECOMPOSE_TEXT_PROTECTED = static_cast<int32_t>(0x81D11319u);
constexpr uint16_t QX_ZQDT_NONE = 0xFFFF;      // zqd_Type before the first decomposition
constexpr uint16_t QX_ZQDT_UNKNOWN = 0xFFFE;   // the engine's "unknown" as ConvertDtType2Zqdt writes it
constexpr uint16_t QX_ZQDT_COM = 5;
constexpr uint16_t QX_ZQDT_TEXT = 28;
constexpr uint16_t QX_ZQDT_WINWORD = 1;
constexpr uint16_t QX_ZQDT_7Z = 202;
constexpr uint16_t QX_ZQDT_RAR = 25;
constexpr int32_t QX_FILE_CLASS_ENCRYPTED_ARCHIVE = 4;  // file-attribute class of a password-protected archive

struct tagSFileEntityInfo {
    int32_t m_nResult;
    uint8_t m_bPswCompress;   // the engine met a password-protected archive (PSW_ZIP, -92)
    uint8_t m_bExtractError;  // the engine reported status -82
    CClassifyInfo* m_pClassifyInfo;
    uint32_t m_uScanParts;    // 1 header fields, 2 content, 4 attachment name
    const QxHeaderList* m_pHeaders;  // not owned
    const char* m_pszCharset;        // not owned, may be empty
    uint32_t m_uExtractCount;        // members extracted so far, at all depths
    uint32_t m_uLayer;               // current decomposition depth
    const char* m_pszFileName;       // not owned
    std::string m_strKey;            // entity key; grows by "_" + member name per extracted member
    void* m_pTextOutput;             // output collection of the text-extraction service; null while scanning
    uint32_t m_uEmbedScanLayer;
    int32_t m_nSavedError;
    uint8_t m_bZqapiExtractable;
    uint16_t zqd_Type;               // ZQDT type of the container being decomposed
    // The first failure of a member's entity scan that is not a time-out
    // (0x81D11307, 0x81D1131B, 0x81D10018, 0x81D11301, ...); 0 while none.
    // The decomposition goes on; attachment processing returns it after the
    // walk when its own result is not a failure.
    int32_t m_nMemberScanError;
};

// Zero, null or empty everywhere; zqd_Type 0xFFFF. Returns entity.
tagSFileEntityInfo* InitFileEntityInfo(tagSFileEntityInfo* entity);

// Whether the text-extraction engine is asked for the type: DOS COM
// (5/0); the engine's unknown (0xFFFE) with "EnableRecognizeForUnknownFileByDt";
// text 28/1 named jpg, jpeg or gif; Word 1/0 named vsd (case-sensitive).
bool NeedRecognizeTypeByDt(const _QxZqapiCheckResult& check, const char* extension);

// The text-extraction engine's answer into the virus-scan numbering: true
// with check rewritten (a mapped document, or the not-found row with type
// 0xFFFE); false, check untouched, for a COM file named .com.
bool ConvertDtType2Zqdt(int& fileType, int& fileClass, _QxZqapiCheckResult& check, const char* extension);

// parent(child), a(b\c) inside a parenthesised parent, or with
// "DLP_EnableBackSlashPath" (the set's override) parent\child.
cString MakeNestedFileName(const cString& parent, const cString& child, const QxScanOption* compiled);

// What attachment processing returns after the walk: m_nResult when it is a
// failure, else the first failure of a member's entity scan when there was
// one, else m_nResult.
int32_t ResultAfterWalk(const tagSFileEntityInfo& entity);
