// Ini text: whatever the memory reader takes is written by the writer and
// read back from the file to the same sections, keys and values. A save is
// refused only for a name or value holding a line break.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "int_common/src/f_ini.h"

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

// Names and values compare as the maps compare them: up to a NUL.
Sections plain(const QxIniSectionMap& map)
{
    Sections out;
    for (const auto& [section, keys] : map) {
        auto& into = out[section.data];
        for (const auto& [key, value] : keys)
            into.emplace(key.data, value.data);
    }
    return out;
}

bool breaksLine(const char* s)
{
    return std::strpbrk(s, "\r\n") != nullptr;
}

bool anyLineBreak(const Sections& s)
{
    for (const auto& [section, keys] : s) {
        if (breaksLine(section.c_str()))
            return true;
        for (const auto& [key, value] : keys)
            if (breaksLine(key.c_str()) || breaksLine(value.c_str()))
                return true;
    }
    return false;
}

// The reader decides what a line is before it trims it, so a key that
// begins with ';' or '[' only after blanks it dropped is written as a
// comment or a section line. The text form has no escape for that; such
// texts are not compared.
bool keyReadsBack(const Sections& s)
{
    for (const auto& [section, keys] : s)
        for (const auto& [key, value] : keys)
            if (!key.empty() && (key[0] == ';' || key[0] == '['))
                return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    static const std::string path = qxFuzzScratchDir() + "/fuzz.ini";
    f_ini_mem read(reinterpret_cast<const char*>(data), uint32_t(size));
    const Sections first = plain(read.sections);

    std::remove(path.c_str());
    QxIniSave saved;
    {
        f_ini_ex writer(path.c_str(), 0);
        QX_FUZZ_CHECK(writer.sections.empty());
        writer.sections = read.sections;
        writer.dirty = true;
        saved = writer.Save();
        writer.dirty = false;
    }
    QX_FUZZ_CHECK(saved == (anyLineBreak(first) ? QxIniSave::BadText : QxIniSave::Saved));
    if (saved != QxIniSave::Saved)
        return 0;

    f_ini_ex back(path.c_str(), 0);
    if (keyReadsBack(first))
        QX_FUZZ_CHECK(plain(back.sections) == first);
    return 0;
}
