/*
 * Cuts a comma-separated list into a set, where duplicates collapse and list order is lost:
 * "a,,b,a," gives the empty string, a and b.
 */
#include "dlpresult/DlpTemplateList.h"

int ConvertTemplateListToSet(std::string_view list, std::set<std::string>& out)
{
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        if (comma == std::string_view::npos) {
            if (start < list.size())
                out.emplace(list.substr(start));
            return 1;
        }
        out.emplace(list.substr(start, comma - start));
        start = comma + 1;
    }
}
