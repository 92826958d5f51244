/*
 * Collects the host's linked header blocks into a map with lower-cased keys, from which the
 * charset, the file name and the flat header list are read. Repeated headers and parameters are
 * merged while the map is built, and a duplicate file name is dropped at the end, so the readers
 * need no such handling of their own.
 */
#include "rules/MimeItems.h"

#include <cstring>
#include <utility>

namespace {

// A first occurrence is stored; a repeat is joined to it with a line feed.
template <typename Map, typename Text>
typename Map::iterator mergeInto(Map& map, const cString& key, const char* value, Text text)
{
    // An existing entry is left as it is, so inserted separates a repeat from a first occurrence
    // even when the first value was empty: "" followed by "b" gives a line feed and "b".
    auto [it, inserted] = map.try_emplace(key);
    cString& stored = text(it->second);
    if (!inserted)
        stored += '\n';
    stored += value;
    return it;
}

} // namespace

void BuildMimeItemMap(const tagQxSStr2PairLink* headers, QxMimeItemMap& items)
{
    items.clear();
    for (const tagQxSStr2PairLink* block = headers; block; block = block->next) {
        // A null name ends this block of ten slots only; the walk goes on with the next block.
        for (int slot = 0; slot < 10 && block->name[slot]; ++slot) {
            cString name(block->name[slot]);
            name.MakeLower();
            const char* value = block->value[slot] ? block->value[slot] : "";
            auto it = mergeInto(items, name, value, [](tagSTRUCT_MIME_ITEM& item) -> cString& { return item.value; });
            // A repeated header reaches the same item, so its parameters are merged with the
            // earlier ones.
            auto& params = it->second.params;
            for (const tagQxSPairLink* pairs = block->params[slot]; pairs; pairs = pairs->next) {
                for (int p = 0; p < 10 && pairs->key[p]; ++p) {
                    cString key(pairs->key[p]);
                    key.MakeLower();
                    const char* pv = pairs->value[p] ? pairs->value[p] : "";
                    mergeInto(params, key, pv, [](cString& stored) -> cString& { return stored; });
                }
            }
        }
    }
    // A file name given twice the same way is listed once, as content-type/name.
    const auto type = items.find("content-type");
    const auto disposition = items.find("content-disposition");
    if (type == items.end() || disposition == items.end())
        return;
    const auto name = type->second.params.find("name");
    const auto fileName = disposition->second.params.find("filename");
    // The comparison is by length and bytes, so case counts: "a.txt" and "A.txt" both stay listed.
    if (name != type->second.params.end() && fileName != disposition->second.params.end() &&
        name->second.length == fileName->second.length &&
        std::memcmp(name->second.data, fileName->second.data, size_t(name->second.length)) == 0)
        disposition->second.params.erase(fileName);
}

namespace {

// On a miss out keeps its old value, which is why the callers empty it first.
bool findParam(cString& out, const QxMimeItemMap& items, const char* header, const char* param)
{
    const auto item = items.find(header);
    if (item == items.end())
        return false;
    const auto it = item->second.params.find(param);
    if (it == item->second.params.end())
        return false;
    out = it->second;
    return true;
}

} // namespace

void GetCharsetFromMimeItems(cString& charset, const QxMimeItemMap& items)
{
    charset = "";
    findParam(charset, items, "content-type", "charset");
}

void GetFileNameFromMimeItems(cString& fileName, const QxMimeItemMap& items)
{
    fileName = "";
    // A name parameter that is present but empty counts as found, and the filename is then not
    // consulted.
    if (!findParam(fileName, items, "content-type", "name"))
        findParam(fileName, items, "content-disposition", "filename");
}

void FlattenMimeItems(const QxMimeItemMap& items, QxHeaderList& out)
{
    out.clear();
    for (const auto& [name, item] : items) {
        if (name.length == 0)
            continue;
        out.emplace_back(name, item.value);
        // A content-type item with a charset parameter gives "content-type" and then
        // "content-type/charset".
        for (const auto& [key, value] : item.params)
            if (key.length != 0) {
                cString full = name + "/";
                full += key;
                out.emplace_back(std::move(full), value);
            }
    }
}
