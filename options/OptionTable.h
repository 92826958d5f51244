// The 76 named options: process-wide values of type text, yes/no or integer,
// with per-scan-option overrides held by the compiled filter set.
//
// Texts handed out by GetOptionString are never freed while the table is in
// use: a replaced global text stays alive until FreeOptionVariables, a
// replaced override text until its compiled filter set is freed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <shared_mutex>
#include <vector>

struct QxScanOptionOverrides;  // options/ScanOptionOverrides.h

enum : uint32_t {
    QX_OPTION_TEXT = 0,
    QX_OPTION_YESNO = 1,
    QX_OPTION_INT = 2,
};

// One table entry. The current values live beside the table, one per entry
// at the same position.
struct OptionVariable {
    const char* name;
    uint32_t type;
    const char* defaultText;  // text options; never NULL
    uint32_t defaultNumber;   // yes/no (1 yes, 0 no) and integer options
    int32_t maximum;          // integers only
    int32_t minimum;          // integers only
};

constexpr size_t kOptionVariableCount = 76;
extern const OptionVariable OptionVariableTable[kOptionVariableCount];

constexpr size_t kScanOptionOverrideKeyCount = 13;

// One per-scan-option override; text is a heap copy owned by its map.
struct OptionOverride {
    uint32_t type;
    char* text;
    int32_t number;
    int32_t maximum;
    int32_t minimum;
};

// The option overrides of one compiled filter set, keyed by the table's own
// name texts, in byte order. Its lock lets the host change overrides while
// scans read them.
class OptionOverrideMap {
public:
    OptionOverrideMap() = default;
    OptionOverrideMap(const OptionOverrideMap&) = delete;
    OptionOverrideMap& operator=(const OptionOverrideMap&) = delete;
    ~OptionOverrideMap();

    // Creates or updates the override of entry from value; false when the
    // value is refused or memory runs out (nothing changes then).
    bool Apply(const OptionVariable& entry, const char* value);
    // Copies the record stored under name (exact comparison) into out.
    bool Lookup(const char* name, OptionOverride& out) const;

private:
    struct ByteLess {
        bool operator()(const char* a, const char* b) const;
    };

    mutable std::shared_mutex m_lock;
    std::map<const char*, OptionOverride, ByteLess> m_records;
    std::vector<char*> m_retired;  // replaced texts a reader may still hold
};

// The option overrides of a compiled filter set; NULL for NULL.
OptionOverrideMap* GetOptionOverrides(QxScanOptionOverrides* set);
const OptionOverrideMap* GetOptionOverrides(const QxScanOptionOverrides* set);

bool InitOptionVariables();
void FreeOptionVariables();
bool SetGlobalOption(void* object, const char* name, const char* value);
bool SetOptionByName(const char* name, const char* value);
bool SetScanOptionOverride(void* ignored, const char* name, const char* value, QxScanOptionOverrides* set);
bool GetOptionBool(const char* name, bool defaultValue, const QxScanOptionOverrides* set);
int GetOptionInt(const char* name, int defaultValue, const QxScanOptionOverrides* set);
const char* GetOptionString(const char* name, const char* defaultValue, const QxScanOptionOverrides* set);

// The global value of a yes/no or integer option, for the scanning path: the
// name is looked up once (FindGlobalOptionNumber, NULL for an unknown name or
// a text option) and the value read on every use, so that a change takes
// effect as with GetOptionInt and GetOptionBool without an override set.
struct OptionNumberSlot;
const OptionNumberSlot* FindGlobalOptionNumber(const char* name);
int32_t ReadGlobalOptionNumber(const OptionNumberSlot* slot);

// The names that may be overridden per scan option (the table's own texts),
// in their fixed order; empty until the first initialisation.
std::vector<const char*> ScanOptionOverrideKeys();
void RegisterScanOptionOverrideKeys();

// Text parsing of the global values. ParseIntText refuses NULL and "";
// otherwise it reads like atoi, saturating at the int range.
bool ParseIntText(const char* text, int* out);
// A prefix "yes" gives 1, a prefix "no" gives 0 (ASCII case ignored).
bool ParseYesNoText(const char* text, uint8_t* out);
