// The DLP templates a filter names, as the compiled filter set keeps them.
#pragma once

#include <set>
#include <string>
#include <string_view>

// The template names of a filter's comma-separated list: every piece as it
// stands (no trimming), including empty pieces before or between commas; a
// trailing comma adds nothing. Empties out first. Always 1.
int ConvertTemplateListToSet(std::string_view list, std::set<std::string>& out);
