/*
 * Converts a weekly hour schedule between the host's text and the stored letters, with a 21-byte
 * bit map as the middle form in both directions. Parsing splits the text at TABs into day pieces
 * and each piece at commas into hour items, then ORs the accepted hours into the map, so order and
 * repeats do not matter. Formatting decodes the letters, gathers runs of set hours day by day and
 * joins the days again. The map is local to each call.
 */
#include "settings/qx_fs_FilterOption.h"

#include <cstring>

#include "int_common/src/Uuid.h"

namespace {

constexpr int kMapBytes = 21;
// The index is the day's number in the map, so the order is fixed. Entries must be capitals,
// because equalsNoCase folds only the text.
const char* const kDayNames[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// ASCII only, whole text: embedded NULs and extra characters do not match.
bool equalsNoCase(const char* text, int32_t length, const char* word)
{
    if (length != static_cast<int32_t>(std::strlen(word)))
        return false;
    for (int32_t i = 0; i < length; ++i)
        if (upper(text[i]) != word[i])
            return false;
    return true;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading white space, a sign, then digits; no digits reads as 0. A long
// digit run stays out of range instead of wrapping into a small hour.
int64_t readHour(const char* p, const char* end)
{
    while (p < end && isSpace(*p))
        ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    int64_t value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Capping at each digit prevents overflow, and 1000 is still far above hour 23, so the
        // caller rejects it.
        if (value > 1000)
            value = 1000;
    }
    return negative ? -value : value;
}

// Calls fn(piece) for every piece between separators, empty ones and the
// one after the last separator included.
template <typename Fn>
void forEachPiece(const char* text, int32_t length, char separator, Fn fn)
{
    int32_t start = 0;
    // Runs to i == length so that the end of the text closes the last piece; an empty text gives
    // one empty piece.
    for (int32_t i = 0; i <= length; ++i) {
        if (i == length || text[i] == separator) {
            cString piece;
            piece.Assign(text + start, i - start);
            fn(piece);
            start = i + 1;
        }
    }
}

bool hourSet(const uint8_t day[3], int hour)
{
    return (day[hour / 8] >> (hour % 8)) & 1;
}

}  // namespace

void qx_fs_ParseHourRange(const cString& item, uint8_t day[3])
{
    const char* begin = item.data;
    const char* end = item.data + item.length;
    const char* dash = static_cast<const char*>(std::memchr(begin, '-', static_cast<size_t>(item.length)));
    int64_t first, last;
    // The first dash splits the item, so "-5" reads as 0 to 5, while "5-" becomes 5 to 0 and is
    // dropped.
    if (dash) {
        first = readHour(begin, dash);
        last = readHour(dash + 1, end);
    } else {
        first = last = readHour(begin, end);
    }
    // A bad range is dropped whole, not clipped: "20-25" sets nothing. The bound also keeps h / 8
    // within the three bytes.
    if (first < 0 || first > last || last > 23)
        return;
    // "9-17" sets bits 1-7 of byte 1 (0xFE) and bits 0-1 of byte 2 (0x03).
    for (int64_t h = first; h <= last; ++h)
        day[h / 8] = static_cast<uint8_t>(day[h / 8] | (1u << (h % 8)));
}

void qx_fs_ParseDaySpec(const cString& daySpec, uint8_t map[21])
{
    int32_t colon = daySpec.Find(':');
    if (colon < 0)
        return;
    int d = 0;
    // The name must fill everything before the colon; " MON:9" with a leading space matches no
    // day.
    while (d < 7 && !equalsNoCase(daySpec.data, colon, kDayNames[d]))
        ++d;
    if (d == 7)
        return;
    uint8_t mask[3] = {0, 0, 0};
    forEachPiece(daySpec.data + colon + 1, daySpec.length - colon - 1, ',',
                 [&mask](const cString& item) { qx_fs_ParseHourRange(item, mask); });
    for (int i = 0; i < 3; ++i)
        map[3 * d + i] |= mask[i];
}

cString& qx_fs_ParseTimeRestriction(cString& out, const char* text)
{
    uint8_t map[kMapBytes] = {};
    const char* t = text ? text : "";
    int32_t length = static_cast<int32_t>(std::strlen(t));
    // Only a whole-text match counts: in "ALLON", TAB, "MON:9" the first piece has no colon and is
    // ignored, leaving Monday 9.
    if (equalsNoCase(t, length, "ALLON")) {
        std::memset(map, 0xFF, sizeof map);
    } else if (!equalsNoCase(t, length, "ALLOFF")) {
        forEachPiece(t, length, '\t', [&map](const cString& piece) { qx_fs_ParseDaySpec(piece, map); });
    }
    BytesToLetters(map, sizeof map, out);
    return out;
}

void qx_fs_FormatDayHours(cString& out, const uint8_t day[3])
{
    out = "";
    int hour = 0;
    while (hour < 24) {
        if (!hourSet(day, hour)) {
            ++hour;
            continue;
        }
        int first = hour;
        // Testing the bound first keeps hourSet from reading past the day's third byte.
        while (hour + 1 < 24 && hourSet(day, hour + 1))
            ++hour;
        cString item;
        if (first == hour)
            item.Format("%d", first);
        else
            item.Format("%d%s%d", first, "-", hour);
        if (out.length > 0)
            out += ',';
        out += item;
        ++hour;
    }
}

cString& qx_fs_FormatTimeRestriction(cString& out, const char* stored)
{
    // A stored text too long for the map leaves it all zero.
    uint8_t map[kMapBytes] = {};
    LettersToBytes(cString(stored), map, sizeof map);
    bool allOn = true;
    for (uint8_t b : map)
        allOn = allOn && b == 0xFF;
    if (allOn) {
        out = "ALLON";
        return out;
    }
    cString text;
    for (int d = 0; d < 7; ++d) {
        cString hours;
        qx_fs_FormatDayHours(hours, map + 3 * d);
        // A day without hours has to be left out: "MON:" would be parsed back as hour 0.
        if (hours.length == 0)
            continue;
        text += kDayNames[d];
        text += ':';
        text += hours;
        text += '\t';
    }
    if (text.length == 0) {
        out = "ALLOFF";
        return out;
    }
    // Drops the TAB after the last day.
    text.Delete(text.length - 1, 1);
    out = text;
    return out;
}
