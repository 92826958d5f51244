/*
 * Fills and interprets the record that travels with an attachment through decomposition. A record
 * starts from cleared fields, the walk over the members then writes into it, and at the end its
 * two result fields are folded into one code. Between those steps stand helpers that settle a
 * file's type when two engines number types differently, and that build the display name of a
 * member inside its container.
 */
#include "dispatch/EntityRecord.h"

#include <strings.h>

#include <cstring>

#include "engine/QxScanOption.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"

tagSFileEntityInfo* InitFileEntityInfo(tagSFileEntityInfo* entity)
{
    if (!entity)
        return entity;
    // The fields are set one by one because m_strKey is a std::string, which a memset would
    // corrupt. A new field needs its own line here, or a reused record keeps its old value.
    entity->m_nResult = 0;
    entity->m_bPswCompress = 0;
    entity->m_bExtractError = 0;
    entity->m_pClassifyInfo = nullptr;
    entity->m_uScanParts = 0;
    entity->m_pHeaders = nullptr;
    entity->m_pszCharset = nullptr;
    entity->m_uExtractCount = 0;
    entity->m_uLayer = 0;
    entity->m_pszFileName = nullptr;
    entity->m_strKey.clear();
    entity->m_pTextOutput = nullptr;
    entity->m_uEmbedScanLayer = 0;
    entity->m_nSavedError = 0;
    entity->m_bZqapiExtractable = 0;
    entity->zqd_Type = QX_ZQDT_NONE;
    entity->m_nMemberScanError = 0;
    return entity;
}

namespace {

bool Is(const char* extension, const char* name)
{
    return extension && std::strcmp(extension, name) == 0;
}

}  // namespace

bool NeedRecognizeTypeByDt(const _QxZqapiCheckResult& check, const char* extension)
{
    if (check.usType == QX_ZQDT_COM && check.usSubType == 0)
        return true;
    if (check.usType == QX_ZQDT_UNKNOWN && GetOptionBool("EnableRecognizeForUnknownFileByDt", false, nullptr))
        return true;
    if (check.usType == QX_ZQDT_TEXT && check.usSubType == 1 &&
        (Is(extension, "jpg") || Is(extension, "jpeg") || Is(extension, "gif")))
        return true;
    return check.usType == QX_ZQDT_WINWORD && check.usSubType == 0 && Is(extension, "vsd");
}

bool ConvertDtType2Zqdt(int& fileType, int& fileClass, _QxZqapiCheckResult& check, const char* extension)
{
    if (fileClass == 1 || fileClass == 6 || fileClass == 2) {
        // A negative type is stopped before the cast, which would turn -1 into 4294967295.
        const SDtTypeMap* map = fileType >= 0 ? FindDtTypeMapping(static_cast<uint32_t>(fileType)) : nullptr;
        if (map) {
            const uint32_t index = FindFileTypeIndex(map->usType, static_cast<int16_t>(map->usSubType));
            // check is written after both lookups succeed, so a miss falls through to the code
            // below with check still untouched.
            if (!IsInvalidFileTypeIndex(index)) {
                check.nFileTypeIndex = static_cast<int32_t>(index);
                check.usType = map->usType;
                check.usSubType = map->usSubType;
                QX_LOG(QX_LOG_DETAIL, "Convert QjType2ZqdtType: zqd_Type(%d) zqd_SubType(%d)",
                       static_cast<int>(check.usType), static_cast<int>(check.usSubType));
                return true;
            }
        }
    }
    // A null or empty extension does not count as "com": it ends as unknown, like "exe" would.
    if (extension && *extension && strcasecmp(extension, "com") == 0)
        return false;
    QX_LOG(QX_LOG_NOTICE, "File Extension: [%s], [ZQDT_COM with other extension]", extension ? extension : "");
    check.nFileTypeIndex = static_cast<int32_t>(GetFileTypeNotFoundIndex());
    check.usType = QX_ZQDT_UNKNOWN;
    check.usSubType = 0xFFFF;
    return true;
}

cString MakeNestedFileName(const cString& parent, const cString& child, const QxScanOption* compiled)
{
    cString nested;
    if (GetOptionBool("DLP_EnableBackSlashPath", false, compiled)) {
        nested = parent;
        nested += "\\";
        nested += child;
        return nested;
    }
    // The closing parenthesis is taken off and put back after the child: "a(b)" with "c" gives
    // "a(b\c)", while "a" with "b" gives "a(b)".
    if (parent.length > 0 && parent.data[parent.length - 1] == ')') {
        nested.Assign(parent.data, parent.length - 1);
        nested += "\\";
        nested += child;
        nested += ")";
        return nested;
    }
    nested = parent;
    nested += "(";
    nested += child;
    nested += ")";
    return nested;
}

int32_t ResultAfterWalk(const tagSFileEntityInfo& entity)
{
    // Failures are the negative codes, so QX_DECOMPOSE_OK, which is positive, gives way to a
    // negative member error.
    if (entity.m_nResult < 0 || entity.m_nMemberScanError >= 0)
        return entity.m_nResult;
    return entity.m_nMemberScanError;
}
