// Stand-in of the external entity validator library. Validator 200 checks
// an IBAN (ISO 13616, MOD 97-10), 201 an EAN-13 (GS1 mod 10); every other id
// answers the knob's value (0 unless set). The variant VXESTUB_NO_CFG_PATH
// lacks the configuration entry point.
//
// Besides the three entry points it exports an inspection API for tests
// (vxestub_*); the product never calls it.
#include <cstdint>
#include <mutex>
#include <string>

#define VXE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct State {
    std::mutex lock;
    std::string log;
    std::string configPath;
    int freeCount = 0;
    int otherResult = 0;
};

State& state()
{
    static State s;
    return s;
}

int Iban(const char* v, uint32_t n)
{
    std::string s;
    for (uint32_t i = 0; i < n; ++i) {
        char c = v[i];
        if (c == ' ')
            continue;
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return 0;
        s += c;
    }
    if (s.size() < 5 || s.size() > 34)
        return 0;
    auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!letter(s[0]) || !letter(s[1]) || !digit(s[2]) || !digit(s[3]))
        return 0;
    const std::string rotated = s.substr(4) + s.substr(0, 4);
    int rest = 0;
    for (char c : rotated) {
        if (digit(c))
            rest = (rest * 10 + (c - '0')) % 97;
        else
            rest = (rest * 100 + (c - 'A' + 10)) % 97;
    }
    return rest == 1 ? 1 : 0;
}

int Ean13(const char* v, uint32_t n)
{
    if (n != 13)
        return 0;
    int sum = 0;
    for (uint32_t i = 0; i < 13; ++i) {
        if (v[i] < '0' || v[i] > '9')
            return 0;
        sum += (v[i] - '0') * (i % 2 ? 3 : 1);
    }
    return sum % 10 == 0 ? 1 : 0;
}

}  // namespace

VXE_EXPORT int validate_external_entity_value_impl(uint32_t validatorId, const char* value, uint32_t length)
{
    State& s = state();
    int result;
    if (!value)
        result = 0;
    else if (validatorId == 200)
        result = Iban(value, length);
    else if (validatorId == 201)
        result = Ean13(value, length);
    else {
        std::lock_guard<std::mutex> guard(s.lock);
        result = s.otherResult;
    }
    std::lock_guard<std::mutex> guard(s.lock);
    s.log += "value(" + std::to_string(validatorId) + ", " + std::string(value ? value : "", value ? length : 0) +
             ") = " + std::to_string(result) + "\n";
    return result;
}

VXE_EXPORT void validate_external_entity_free_res()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    ++s.freeCount;
    s.log += "free_res()\n";
}

#ifndef VXESTUB_NO_CFG_PATH
VXE_EXPORT void validate_external_entity_set_cfg_path(const char* path)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.configPath = path ? path : "(null)";
    s.log += "set_cfg_path(" + s.configPath + ")\n";
}
#endif

// Inspection, for tests.

// One line per call: "value(id, text) = result", "free_res()",
// "set_cfg_path(path)".
VXE_EXPORT void vxestub_GetLog(std::string* out)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *out = s.log;
}

VXE_EXPORT void vxestub_GetConfigPath(std::string* out)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    *out = s.configPath;
}

VXE_EXPORT int vxestub_FreeCount()
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.freeCount;
}

// The answer for ids other than 200 and 201.
VXE_EXPORT void vxestub_SetOtherResult(int result)
{
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.otherResult = result;
}
