/*
 * Turns an enciphered package into a readable rule file for the length of one callback.
 * GetRuleFile deciphers the source into a temporary file, the extractor's constructor runs the
 * engine over that file, and the engine's post-extract callback lists the unpacked members through
 * AddFile. The destructors delete the member files and the deciphered file.
 */
#include "dispatch/SpamPackage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dispatch/ZqapiWrapper.h"
#include "int_common/src/Des.h"
#include "int_common/src/QxError.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "platform/qx_unlink.h"

namespace {

constexpr uint32_t kUnusablePackage = 0x1309;

// Whether the path, with every link and "..", lies below the library's
// temporary folder. A path that does not exist lies nowhere.
bool ResolvesInsideTempFolder(const char* path)
{
    const char* folder = CFileHandler::s_tempPath().data;
    char* real = path && *path ? realpath(path, nullptr) : nullptr;
    // An empty folder setting stands for the current directory. realpath allocates both results,
    // and free accepts the null of a failed one.
    char* base = real ? realpath(*folder ? folder : ".", nullptr) : nullptr;
    bool inside = false;
    if (base) {
        size_t n = std::strlen(base);
        // The prefix must end at a separator: with base /tmp/qx, /tmp/qx/a passes, but /tmp/qxb/a
        // fails because real[7] is 'b'. The folder itself does not count as inside.
        inside = std::strncmp(real, base, n) == 0 &&
                 (base[n - 1] == '/' ? real[n] != '\0' : real[n] == '/');
    }
    std::free(base);
    std::free(real);
    return inside;
}

// Deletes a file the package made; one that is gone already needs nothing,
// and one outside the temporary folder is never touched.
void RemovePackageFile(const cString& path)
{
    if (path.length > 0 && ResolvesInsideTempFolder(path.data))
        qx_DeleteFile(path.data);
}

}  // namespace

SpamPackageExtractor::SpamPackageExtractor(const char* packagePath) : m_strPackage(packagePath ? packagePath : "")
{
    CZqapiWrapper engine(_processSpamFileCallback, nullptr, _postExtractSpamFileCallback, nullptr, 1, nullptr);
    if (m_strPackage.length > 0)
        engine.processFile(m_strPackage.data, m_strPackage.data, this);
}

SpamPackageExtractor::~SpamPackageExtractor()
{
    for (const cString& file : m_vecFiles)
        RemovePackageFile(file);
}

void SpamPackageExtractor::AddFile(const char* path)
{
    // Without the comparison, the deciphered package itself could be listed and returned as the
    // rule file.
    if (!path || !*path || std::strcmp(path, m_strPackage.data) == 0)
        return;
    if (!ResolvesInsideTempFolder(path)) {
        QX_LOG(QX_LOG_WARNING, "member file %s is not in the temporary folder", path);
        return;
    }
    m_vecFiles.emplace_back(path);
}

int _processSpamFileCallback(int64_t, ZQPFCB* pfcb, int, int*)
{
    QX_LOG(QX_LOG_TRACE, "In _processSpamFileCallback(): pfcb->pfcb_status = %d", pfcb ? pfcb->pfcb_status : 0);
    return 0;
}

int _postExtractSpamFileCallback(int64_t, RESOURCE* member, void* parameter)
{
    if (!parameter)
        return -1;
    auto* extractor = static_cast<SpamPackageExtractor*>(parameter);
    const char* path = member ? member->pszFirst : nullptr;
    // Nothing may unwind into the engine: a member that cannot be listed is
    // removed here, as nobody else would.
    try {
        extractor->AddFile(path);
        return 0;
    } catch (...) {
        RemovePackageFile(cString(path));
        return -1;
    }
}

DeSpamSentry::DeSpamSentry(const char* importPath) : m_strSource(importPath ? importPath : ""), m_pExtractor(nullptr)
{
}

DeSpamSentry::~DeSpamSentry()
{
    RemovePackageFile(m_strDecrypted);
    delete m_pExtractor;
}

cString DeSpamSentry::GetRuleFile()
{
    // Deleting the old extractor removes its member files. The pointer is cleared at once because
    // the steps below can return or throw, and the destructor deletes it again.
    delete m_pExtractor;
    m_pExtractor = nullptr;
    // A file deciphered by an earlier call goes too.
    RemovePackageFile(m_strDecrypted);
    m_strDecrypted = "";
    if (m_strSource.length == 0)
        return cString();
    // The name is stored before anything is written to the file, so the destructor still removes
    // it when a step below throws.
    m_strDecrypted = CFileHandler::GetUniqueTempFile("dct");
    if (m_strDecrypted.length == 0)
        return cString();

    uint8_t key[8];
    DesMakePackageKey(key);
    bool deciphered = DesCryptFile(m_strSource.data, m_strDecrypted.data, key, 1);
    // The key is wiped before the result is tested, so the failing path clears it too.
    explicit_bzero(key, sizeof key);
    if (!deciphered) {
        QX_LOG(QX_LOG_WARNING, "rule package %s does not decipher", m_strSource.data);
        QX_THROW(kUnusablePackage);
    }

    m_pExtractor = new (std::nothrow) SpamPackageExtractor(m_strDecrypted.data);
    if (!m_pExtractor)
        throw CQxError(kUnusablePackage, "DeSpamSentry", __LINE__);
    // An engine that is not loaded also leaves the list empty and ends in this error.
    if (m_pExtractor->GetFiles().empty()) {
        QX_LOG(QX_LOG_WARNING, "rule package %s holds no file", m_strSource.data);
        QX_THROW(kUnusablePackage);
    }
    return m_pExtractor->GetFiles().front();
}

bool ReadRulePackage(const char* packagePath, const std::function<bool(const char* ruleFile)>& read)
{
    // The sentry outlives the call to read, and its files also go when read throws.
    DeSpamSentry sentry(packagePath);
    cString ruleFile = sentry.GetRuleFile();
    if (ruleFile.length == 0)
        return false;
    return read(ruleFile.data);
}
