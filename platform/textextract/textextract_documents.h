// The stand-in engine's document work: the type id of a document and its
// text, from its bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace txstub {

int32_t DetectType(std::string_view data);

struct Conversion {
    int32_t messageCode = 0;  // 0: text holds the document's text
    std::string text;         // UTF-8
};
Conversion ConvertToText(std::string_view data, int32_t typeId, uint32_t jobOptions);

// The members of a zip archive, in archive order; false when it is damaged.
bool ZipMembers(std::string_view data, std::vector<std::pair<std::string, std::string>>& members);

}  // namespace txstub
