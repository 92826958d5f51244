#include "dlpresult/DlpTemplateList.h"

int ConvertTemplateListToSet(std::string list, std::set<std::string>& out)
{
    out.clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        if (comma == std::string::npos) {
            if (start < list.size())
                out.insert(list.substr(start));
            return 1;
        }
        out.insert(list.substr(start, comma - start));
        start = comma + 1;
    }
}
