// The one place the entity matchers meet PCRE: compiling an entity's
// expression and running it over a stretch of text for its group 1.
#pragma once

#include <cstdint>

// A compiled expression; shared read-only by every thread that scans.
struct QevPattern;

// Null when the expression does not compile (logged). utf8 compiles it for
// the UTF-8 matchers.
QevPattern* qevCompilePattern(const char* expression, bool utf8);
void qevFreePattern(QevPattern* pattern);

// Group 1 of a match, as absolute offsets in the text.
struct QevGroup {
    int64_t start;
    int64_t end;
};

// Runs the expression over text[from, to) (the expression sees only that
// stretch). True when it matched with group 1 set; an empty stretch, no
// match, an unset group or any PCRE error (invalid UTF-8, a hit limit) is
// false.
bool qevRunPattern(const QevPattern* pattern, const uint8_t* text, int64_t from, int64_t to, QevGroup* group);
