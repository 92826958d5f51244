/*
 * Brings the library's global state up and takes it down again, in a plain and a SaaS form told
 * apart by one flag. Start-up settles the home folder, then RunStartup loads zqapi, starts the
 * policy engine, sets the timers and fills the shared settings, tables and lists, noting in
 * StartupProgress what a failure has to undo. InitializeGlobalVar hands that record to UndoStartup
 * when a step throws, then lets the error go on. Tear-down has no such record and works through a
 * fixed list of releases. Both take the same exclusive lock, while the two StartPolicyEngine
 * functions take none.
 */
#include "startup/GlobalVarStartup.h"

#include <mutex>
#include <new>
#include <string>

#include "dispatch/DynamicZqapi.h"
#include "dispatch/ExtractText.h"
#include "dispatch/FilterDispatcher.h"
#include "dispatch/TextExtractLib.h"
#include "filetype/FileTypeTable.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/QxError.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"
#include "settings/GlobalVar.h"
#include "state/HandleTable.h"

namespace {

constexpr uint32_t kNoMemory = 5;
constexpr uint32_t kHomeMissing = 0x1302;
constexpr uint32_t kZqapiNotLoaded = 0x130B;
constexpr uint32_t kPolicyEngineNotStarted = 0x131A;

// The macro passes its own file and line, so the error names the place that ran out of memory and
// not this helper.
[[noreturn]] void ThrowNoMemory(const char* file, int line)
{
    throw CQxError(kNoMemory, file, line);
}
#define QX_THROW_NO_MEMORY() ThrowNoMemory(__FILE__, __LINE__)

void LogFromEngineLoader(int level, const char* text)
{
    // The text goes in as an argument, not as the format, so a percent sign in an engine message
    // is printed as it is.
    QX_LOG(level, "%s", text);
}

void DestroyHandleTable()
{
    // The global pointer is cleared before the table is emptied and deleted, so it never points at
    // a table that is half gone. A second call finds null and does nothing.
    if (HandleTable* table = ExchangeHandleTable(nullptr)) {
        table->DestroyAll();
        delete table;
    }
}

void DestroyFilterDispatcher()
{
    delete ExchangeFilterDispatcher(nullptr);
}

// ---- DLP engine ------------------------------------------------------------

// True when the engine started or is not wanted; started tells which.
bool StartPolicyEngineImpl(bool saas, bool& started)
{
    started = false;
    // With the scan switched off this is a success with started still false, so UndoStartup will
    // not shut down an engine that never ran.
    if (!GetOptionBool("DLP_EnableComplianceScan", false, nullptr))
        return true;
    // The file names are appended without a separator, so HomePath has to end in one; HomeFolder
    // sees to that during start-up. With the default the first path is "./kvpeEnum.xml".
    std::string home = GetOptionString("HomePath", "./", nullptr);
    std::string enumPath = home + "kvpeEnum.xml";
    std::string policyPath = home + (saas ? "policy.xml" : "kvpe.pol");
    std::string namePath = home + "american-name.txt";
    std::string etyvPath = home + "etyv";
    std::string entityPath = home + "qev.conf";
    // With none of the three options set the engine gets normal, strict and no, because only the
    // policy check defaults to true.
    PravixOptionMap options = {
        {"KVDLPPE_ENTITY_MATCH_MODE", GetOptionBool("EnableStrictEntityMatch", false, nullptr) ? "strict" : "normal"},
        {"KVDLPPE_STRICT_POLICY_CHECK", GetOptionBool("DLP_StrictPolicyCheck", true, nullptr) ? "strict" : "normal"},
        {"KVDLPPE_IGNORE_ZEROWIDTHNONJOINER",
         GetOptionBool("EnableIgnoreZeroWidthNonJoiner", false, nullptr) ? "yes" : "no"},
    };
    auto init = saas ? Pravix::InitPravix4SaaS : Pravix::InitPravix;
    started = init(enumPath.c_str(), policyPath.c_str(), namePath.c_str(), etyvPath.c_str(), entityPath.c_str(),
                   options) != 0;
    return started;
}

// ---- Start-up and tear-down ------------------------------------------------

// What one start-up has done so far, so that a failure can undo it.
struct StartupProgress {
    bool saas = false;
    bool homeSet = false;
    std::string previousHome;
    bool engineLoaded = false;
    bool pravixWasOpen = false;
    bool policyEngineStarted = false;
    bool stateReplaced = false;  // the settings copy and separators are being made anew
    bool madeHandleTable = false;
    bool madeDispatcher = false;
};

// Takes the steps of RunStartup in reverse order. A handle table or dispatcher that was there
// before this start-up has no flag set and stays.
void UndoStartup(const StartupProgress& done)
{
    if (done.madeDispatcher)
        DestroyFilterDispatcher();
    if (done.madeHandleTable)
        DestroyHandleTable();
    if (done.stateReplaced) {
        FreeGlobalSettingInfo();
        FreeSeparators();
    }
    if (done.policyEngineStarted)
        (done.saas ? Pravix::UnInitPravix4SaaS : Pravix::UnInitPravix)();
    if (!done.pravixWasOpen && Pravix::IsOpen())
        Pravix::Close();
    if (done.engineLoaded)
        ReleaseGlobalZqapi();
    if (done.homeSet)
        SetOptionByName("HomePath", done.previousHome.c_str());
}

// The folder comes from the settings or, when they give null or an empty text, from the option.
// The result is never empty and ends in a separator: "C:\qx" becomes "C:\qx/", while "C:\qx\"
// stays as it is.
std::string HomeFolder(const tagQxSGlobalSettingInfo& settings)
{
    std::string home = settings.HomePath && *settings.HomePath ? settings.HomePath
                                                                 : GetOptionString("HomePath", "./", nullptr);
    if (home.empty())
        home = "./";
    if (home.back() != '\\' && home.back() != '/')
        home += '/';
    return home;
}

// Start-up after the argument checks; the caller holds the lock and undoes
// on failure.
void RunStartup(const tagQxSGlobalSettingInfo& settings, const std::string& home, StartupProgress& done)
{
    // Copied before the next line overwrites the option, so that UndoStartup can put the host's
    // value back.
    done.previousHome = GetOptionString("HomePath", "./", nullptr);
    // Has to come before the policy engine is started, which reads HomePath back from the options
    // to build its file paths.
    done.homeSet = SetOptionByName("HomePath", home.c_str());

    ApplyTempPath();

    const char* zqapiPath = GetOptionString("Zqapi_Path", "", nullptr);
    QX_LOG(QX_LOG_TRACE, "The zqapi path is %s", zqapiPath);
    if (!InitGlobalZqapi(zqapiPath))
        QX_THROW(kZqapiNotLoaded);
    // Set only once the load has succeeded, so a failed load is not followed by a release.
    done.engineLoaded = true;

    Pravix::SetLogFunction(LogFromEngineLoader);
    done.pravixWasOpen = Pravix::IsOpen();
    if (!StartPolicyEngineImpl(done.saas, done.policyEngineStarted))
        QX_THROW(kPolicyEngineNotStarted);

    // Only the plain form exports a default policy and keeps its text; the SaaS form skips this
    // step.
    if (!done.saas) {
        std::string policy;
        Pravix::ExportDefaultPolicy(policy);
        SetDefaultPolicyText(std::move(policy));
    }

    Pravix::qx_setTimeOutToTimer(1, GetOptionInt("ScanTimeLimit", 0, nullptr),
                                 GetOptionInt("TimerCheckGranularity", 0, nullptr));
    Pravix::qx_setTimeOutToTimer(2, GetOptionInt("ExtractTimeLimit", 0, nullptr),
                                 GetOptionInt("TimerCheckGranularityForExtract", 0, nullptr));

    SetTextExtractor(extractText);

    // Set before the copy and not after it, so that a copy failing halfway is freed as well.
    done.stateReplaced = true;
    if (!CopyGlobalSettingInfoLocked(settings))
        QX_THROW_NO_MEMORY();

    if (!GetHandleTable()) {
        // A refusal by GlobalVarAllocAllowed takes the same path as a failed allocation: the
        // pointer is null and error 5 is thrown.
        HandleTable* table = GlobalVarAllocAllowed() ? new (std::nothrow) HandleTable : nullptr;
        if (!table)
            QX_THROW_NO_MEMORY();
        ExchangeHandleTable(table);
        done.madeHandleTable = true;
    }
    if (!GetFilterDispatcher()) {
        CFilterDispatcher* dispatcher = GlobalVarAllocAllowed() ? new (std::nothrow) CFilterDispatcher : nullptr;
        if (!dispatcher)
            QX_THROW_NO_MEMORY();
        ExchangeFilterDispatcher(dispatcher);
        done.madeDispatcher = true;
    }

    ReadStartupLists(done.saas);
}

signed char InitializeGlobalVar(const tagQxSGlobalSettingInfo& settings, bool saas)
{
    QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireExclusive);
    std::string home = HomeFolder(settings);
    // Checked before anything has been changed, so this throw needs no undo.
    if (!CFileHandler::IsDirectory(home.c_str())) {
        QX_LOG(QX_LOG_ERROR, "The specified Quendrix home directory \"%s\" doesn't exist!", home.c_str());
        QX_THROW(kHomeMissing);
    }
    StartupProgress done;
    done.saas = saas;
    // The lock taken above is still held in the handlers, so the undo runs under it too. A
    // bad_alloc from a container or string leaves as CQxError 5; any other exception is passed on
    // unchanged.
    try {
        RunStartup(settings, home, done);
    } catch (const std::bad_alloc&) {
        UndoStartup(done);
        QX_THROW_NO_MEMORY();
    } catch (...) {
        UndoStartup(done);
        throw;
    }
    return 1;
}

signed char UninitializeGlobalVar(bool saas)
{
    QX_LOCK_SENTRY(lock, QxESync_RwLock, 0, QxELockAct_AcquireExclusive);
    FreeGlobalSettingInfo();
    DestroyHandleTable();
    DestroyFilterDispatcher();
    FreeStartupLists();
    ReleaseGlobalZqapi();
    FreeOptionVariables();
    FreeSeparators();
    CUtf8Converter::UnloadIcu();
    CleanupTextExtractEngine();
    // The flag has to match the one used at start-up, since it picks the shut-down function that
    // belongs to the start function.
    if (Pravix::IsOpen())
        (saas ? Pravix::UnInitPravix4SaaS : Pravix::UnInitPravix)();
    // Also when it never opened: the next start-up looks for it again.
    Pravix::Close();
    return 1;
}

}  // namespace

signed char qx_InitializeGlobalVar(const tagQxSGlobalSettingInfo& settings)
{
    return InitializeGlobalVar(settings, false);
}

signed char qx_InitializeGlobalVar4SaaS(const tagQxSGlobalSettingInfo& settings)
{
    return InitializeGlobalVar(settings, true);
}

signed char UninitializeGlobalVar()
{
    // The bool argument selects the file-local overload above; without it this function would call
    // itself.
    return UninitializeGlobalVar(false);
}

signed char UninitializeGlobalVar4SaaS()
{
    return UninitializeGlobalVar(true);
}

// True also when compliance scanning is switched off; the started flag that would tell the two
// cases apart is dropped here.
bool StartPolicyEngine()
{
    bool started = false;
    return StartPolicyEngineImpl(false, started);
}

bool StartPolicyEngine4SaaS()
{
    bool started = false;
    return StartPolicyEngineImpl(true, started);
}
