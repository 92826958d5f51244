// Names of value-parameterised test instances that `ctest -R` can select and
// that are the same in every build: only [A-Za-z0-9_], never pointer bytes.
#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

// The letters and digits of text (each other run as one "_", at most 40
// characters), then the case's index, which keeps cases apart whose texts
// differ only in what was dropped.
inline std::string qxtest_CaseName(std::string_view text, size_t index)
{
    std::string name;
    for (unsigned char c : text) {
        if (name.size() >= 40)
            break;
        if (std::isalnum(c))
            name += static_cast<char>(c);
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (!name.empty() && name.back() != '_')
        name += '_';
    return name + std::to_string(index);
}

// Name generator over the parameter's PrintTo text.
struct QxCaseNames {
    template <class P>
    std::string operator()(const testing::TestParamInfo<P>& info) const
    {
        return qxtest_CaseName(testing::PrintToString(info.param), info.index);
    }
};
