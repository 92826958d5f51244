/*
 * Turns the rule file named by a spam record into filter holders that the record owns. The path is
 * checked first, then the file is parsed into a settings tree, directly or through the installed
 * package reader when the plain-text marker is absent. Each child of the tree's top folder then
 * becomes one holder. The record is written only after every holder has been composed, so a failed
 * load leaves its earlier filters in place. The reader has to be set before the first package is
 * loaded.
 */
#include "settings/qx_fs_SpamImport.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "int_common/src/QxError.h"
#include "int_common/src/c_ini_2_reg.h"
#include "int_common/src/qxLog.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_NativeSetting.h"

namespace {

constexpr uint32_t kMissingFile = 0x18;
constexpr uint32_t kUnusablePackage = 0x1309;

// Null until a reader is set. Atomic, so that one thread may set it while another loads a file.
std::atomic<QxRulePackageReader> g_packageReader{nullptr};

// The holder's contents go first, then its block, because qx_fs_ReleaseFilterOption does not free
// the block itself.
void freeHolders(std::vector<tagQxSFilterOption*>& holders)
{
    for (tagQxSFilterOption* h : holders) {
        qx_fs_ReleaseFilterOption(h);
        std::free(h);
    }
    holders.clear();
}

// One holder per child of the top folder: the slots of each part up to its
// first empty one. False, with nothing kept, when any child fails.
bool composeHolders(const tagQxSFolder* top, std::vector<tagQxSFilterOption*>& holders)
{
    try {
        for (const tagQxSFolder* part = top; part; part = part->next)
            for (const void* child : part->child) {
                if (!child)
                    break;
                auto* holder = static_cast<tagQxSFilterOption*>(qx_fs_Calloc(1, sizeof(tagQxSFilterOption)));
                if (!holder)
                    return false;
                // Listed before it is filled, so that freeHolders also reaches the holder whose
                // composition fails.
                holders.push_back(holder);
                if (!qx_fs_ComposeFilterOptionFromImport(holder, static_cast<const tagQxSFolder*>(child), "", ""))
                    return false;
            }
        return true;
    } catch (...) {
        // A CQxError from a single folder ends here as a plain false, which lets the caller free
        // the holders gathered so far.
        return false;
    }
}

}  // namespace

bool qx_fs_ComposeFilterOptionFromImport(tagQxSFilterOption* holder, const tagQxSFolder* folder,
                                         const char* filterName, const char* charset)
{
    return qx_fs_FillFilterOptionFromFolder(holder, folder, filterName, charset, nullptr, true);
}

bool qx_fs_LoadImportedFile(tagQxSSpamFilter* record)
{
    // These cases give false without an exception; only a path that was really set can raise the
    // missing-file error.
    if (!record || record->bEnableKorvelProvided || !record->strImportPath || !*record->strImportPath)
        return false;
    struct stat st;
    // stat succeeds on a directory, so that case is tested separately and reported as a missing
    // file.
    if (stat(record->strImportPath, &st) != 0 || S_ISDIR(st.st_mode))
        QX_THROW(kMissingFile);

    // A package's rule file lives only while the reader runs: the rules are
    // read into the tree before it goes.
    std::unique_ptr<c_ini_2_reg> read;
    const bool packaged = IsPackagedRuleFile(record->strImportPath);
    if (packaged) {
        QxRulePackageReader reader = g_packageReader.load(std::memory_order_acquire);
        const bool unpacked = reader && reader(record->strImportPath, [&read](const char* ruleFile) {
            read = std::make_unique<c_ini_2_reg>(ruleFile);
            return true;
        });
        if (!unpacked)
            QX_THROW(kUnusablePackage);
    } else {
        read = std::make_unique<c_ini_2_reg>(record->strImportPath);
    }
    c_ini_2_reg& tree = *read;
    // A package whose member is no rule tree is as unusable as one that does
    // not unpack; the host learns so instead of a lack of memory.
    if (!tree.root) {
        if (packaged)
            QX_THROW(kUnusablePackage);
        return false;
    }
    // Six bytes take in the NUL after the five letters, so a longer name that merely starts with
    // qxreg is refused.
    if (tree.root->tag != QXREG_TAG_ROOT || std::memcmp(tree.root->name, "qxreg", 6) != 0) {
        QX_LOG(QX_LOG_WARNING, "error occurs in [%s]", "qxreg");
        if (packaged)
            QX_THROW(kUnusablePackage);
        return false;
    }
    if (!tree.root->topFolder) {
        if (packaged)
            QX_THROW(kUnusablePackage);
        return false;
    }

    std::vector<tagQxSFilterOption*> holders;
    if (!composeHolders(tree.root->topFolder, holders)) {
        freeHolders(holders);
        return false;
    }
    // A top folder without children is a success: the array stays NULL, the count becomes 0 and
    // the old filters are still dropped.
    tagQxSFilterOption** array = nullptr;
    if (!holders.empty()) {
        array = static_cast<tagQxSFilterOption**>(qx_fs_Calloc(holders.size(), sizeof(tagQxSFilterOption*)));
        if (!array) {
            freeHolders(holders);
            return false;
        }
        // Only the pointers are copied. From here the array owns the holders, and the vector's end
        // frees none of them.
        std::memcpy(array, holders.data(), holders.size() * sizeof(tagQxSFilterOption*));
    }
    // A record loaded before gives its old filters up.
    if (record->pImportedFilters) {
        for (int32_t i = 0; i < record->iImportedFilterCount; ++i)
            if (record->pImportedFilters[i]) {
                qx_fs_ReleaseFilterOption(record->pImportedFilters[i]);
                std::free(record->pImportedFilters[i]);
            }
        std::free(record->pImportedFilters);
    }
    record->pImportedFilters = array;
    record->iImportedFilterCount = static_cast<int32_t>(holders.size());
    return true;
}

bool IsPackagedRuleFile(const char* path)
{
    if (!path)
        return false;
    FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    // The extra zero byte ends the text for strstr even when all 69 bytes are read. An empty file
    // has no marker and so counts as packaged.
    char head[QX_RULE_FILE_MARKER_SPAN + 1] = {0};
    (void)std::fread(head, 1, QX_RULE_FILE_MARKER_SPAN, file);
    std::fclose(file);
    return std::strstr(head, QX_RULE_FILE_MARKER) == nullptr;
}

void qx_fs_SetRulePackageReader(QxRulePackageReader reader)
{
    g_packageReader.store(reader, std::memory_order_release);
}
