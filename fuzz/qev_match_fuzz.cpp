// Every search type of both matcher families over the input: the first
// byte picks the lengths, the rest is the text (normalised for the UTF-8
// family). A search that never ends is caught by the run's timeout.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "qev/src/qevEntityMatch.h"

namespace {

// One row of the test set. Patterns() copies both strings with strcpy into fixed arrays of a
// QevEntityDefinition, so a new row's expression and charSet must each fit there with the
// terminating NUL.
struct Entity {
    const char* expression;
    uint32_t validator;
    const char* charSet;
};

// A card, a short value, a lettered run and one that can run long.
const Entity kEntities[] = {
    {"(?<![0-9])([0-9]{16})(?![0-9])", 4, "0123456789"},
    {"(a)", 0, "ab"},
    {"([a-z\xC3\xA9]+)", 0, "abcdefghijklmnopqrstuvwxyz\xC3\xA9"},
    {"([0-9][0-9 \\-]{2,120})", 0, "0123456789- "},
};

// Both pattern families share one def. Its search type and lengths are overwritten for every
// round, while the two compiled patterns stay as they are until the process ends.
struct Compiled {
    QevEntityDefinition def;
    QevPattern* utf8;
    QevPattern* ascii;
};

constexpr size_t kCount = sizeof kEntities / sizeof kEntities[0];
// Compiled once for the whole run.
Compiled g_compiled[kCount];

Compiled* Patterns()
{
    // The initialiser of a static local runs on the first call only, so later inputs reuse the
    // compiled patterns. The matcher is started before the first pattern is compiled.
    static const bool ready = [] {
        startUTF8EntityMatcherWithOptions();
        for (size_t i = 0; i < kCount; ++i) {
            const Entity& e = kEntities[i];
            Compiled& c = g_compiled[i];
            std::memset(&c.def, 0, sizeof c.def);
            std::strcpy(c.def.szExpression, e.expression);
            std::strcpy(c.def.szCharSet, e.charSet);
            c.def.uiValidatorId = e.validator;
            c.utf8 = qevCompilePattern(e.expression, true);
            c.ascii = qevCompilePattern(e.expression, false);
            QX_FUZZ_CHECK(c.utf8 && c.ascii);
        }
        return true;
    }();
    QX_FUZZ_CHECK(ready);
    return g_compiled;
}

// The count must stay below the capacity, not just reach it: four records in the initial array of
// four would fail, so the matcher has to grow the array by then. Records are checked for a result
// of -1 as well.
void Check(int rc, int count, uint32_t capacity, const EntityRecord* records, size_t length)
{
    QX_FUZZ_CHECK(rc == 0 || rc == -1);
    QX_FUZZ_CHECK(count >= 0 && static_cast<uint32_t>(count) < capacity);
    for (int i = 0; i < count; ++i) {
        QX_FUZZ_CHECK(records[i].uiLength >= 1 && records[i].uiLength < QEV_VALUE_SIZE);
        // Widening to size_t before the addition keeps a huge offset from wrapping round to a
        // small sum that would pass.
        QX_FUZZ_CHECK(records[i].uiOffset + static_cast<size_t>(records[i].uiLength) <= length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    Compiled* all = Patterns();
    const uint8_t knob = data[0];
    std::string ascii(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string utf8 = ascii;
    uint32_t length = static_cast<uint32_t>(utf8.size());
    UTF8CharInfo* info = nullptr;
    uint32_t infoCount = 0;
    // Works in place and updates length, so from here on length, not utf8.size(), bounds the
    // normalised text. The ascii copy keeps the raw bytes.
    QX_FUZZ_CHECK(normalizeUTF8Text4PatternMatch2(reinterpret_cast<uint8_t*>(utf8.data()), &length, &info, &infoCount) == 0);
    for (size_t e = 0; e < kCount; ++e) {
        Compiled& c = all[e];
        for (uint32_t type : {0u, 2u, 3u, 4u}) {
            QevEntityDefinition& d = c.def;
            d.uiSearchType = type;
            // Small lengths that still select each search, from the knob.
            d.usRunLength = static_cast<uint16_t>(3 + (knob & 3));
            // Each length builds on the one before, so run < min < max and step < before < after
            // for any knob. Knob 0 gives 3, 5, 6 and 3, 4, 5; knob 255 gives 6, 15, 37 and 6, 14,
            // 36.
            d.usMinLength = static_cast<uint16_t>(d.usRunLength + 2 + ((knob >> 2) & 7));
            d.usMaxLength = static_cast<uint16_t>(d.usMinLength + 1 + ((knob >> 5) & 7) * 3);
            d.usStep = static_cast<uint16_t>(3 + (knob & 3));
            d.usReachBefore = static_cast<uint16_t>(d.usStep + 1 + ((knob >> 2) & 7));
            d.usReachAfter = static_cast<uint16_t>(d.usReachBefore + 1 + ((knob >> 5) & 7) * 3);
            buildEntityCharTables(&d, 1);
            for (bool family : {true, false}) {
                // Passed by address along with records, as the matcher may enlarge the array; the
                // free below therefore takes the current pointer.
                uint32_t capacity = 4;
                int count = 0;
                uint32_t hits[1] = {0};
                auto* records = static_cast<EntityRecord*>(std::calloc(capacity, sizeof(EntityRecord)));
                QX_FUZZ_CHECK(records);
                int rc;
                if (family)
                    rc = matchOneUTF8PatternByStream(reinterpret_cast<const uint8_t*>(utf8.data()),
                                                     static_cast<int>(length), info, infoCount, c.utf8, &d, hits,
                                                     &records, &count, &capacity, 0);
                else
                    rc = matchOnePatternByStream(ascii.data(), static_cast<uint32_t>(ascii.size()), c.ascii, &d, hits,
                                                 &records, &count, &capacity, 0);
                Check(rc, count, capacity, records, family ? length : ascii.size());
                QX_FUZZ_CHECK(hits[0] == static_cast<uint32_t>(count));
                std::free(records);
            }
        }
    }
    // Released only here because every UTF-8 round reads the same info.
    std::free(info);
    return 0;
}
