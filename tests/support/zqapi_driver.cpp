#include "support/zqapi_driver.h"

#include "filetype/FileTypeTable.h"
#include "support/qx_tool.h"

int qxtest_DriveProcessFile(int64_t, ZQPFCB* block, int stage, int*)
{
    auto* drive = static_cast<QxTestDrive*>(block->pParameter);
    if (drive && stage == 1 && block->pfcb_status != 0)
        drive->statuses.emplace_back(block->pfcb_status, block->pszName ? block->pszName : "(null)");
    return 0;
}

int qxtest_DrivePostExtract(int64_t context, RESOURCE* member, void* parameter)
{
    auto& drive = *static_cast<QxTestDrive*>(parameter);
    if (++drive.count > drive.limit) {
        drive.limitReached = true;
        return -1;
    }
    CZqapiWrapper nested(context);
    QxTestDriven seen{drive.chain, {}, member->uiKind, nested.checkType(member)};
    seen.chain.push_back(member->pszSecond);
    if (member->uiKind == ZQ_RESOURCE_FILE) {
        seen.bytes = qxtest_ReadFile(member->pszFirst);
    } else {
        int size = nested.getResourceSize(member);
        seen.bytes.resize(size > 0 ? static_cast<size_t>(size) : 0);
        int read = nested.readResource(member, seen.bytes.data(), static_cast<uint32_t>(seen.bytes.size()));
        seen.bytes.resize(read > 0 ? static_cast<size_t>(read) : 0);
    }
    drive.members.push_back(seen);
    if (IsArchiveType(static_cast<uint32_t>(seen.type.nFileTypeIndex)) && drive.depth < drive.maxDepth) {
        drive.chain.push_back(member->pszSecond);
        ++drive.depth;
        nested.processFile(member, &drive);
        --drive.depth;
        drive.chain.pop_back();
    }
    return drive.limitReached ? -1 : 0;
}

void qxtest_Drive(const std::string& name, const std::string& path, QxTestDrive& drive)
{
    CZqapiWrapper wrapper(qxtest_DriveProcessFile, nullptr, qxtest_DrivePostExtract, nullptr, 0, nullptr);
    drive.chain = {name};
    wrapper.processFile(name.c_str(), path.c_str(), &drive);
}
