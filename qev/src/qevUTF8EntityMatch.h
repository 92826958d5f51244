// The process-wide UTF-8 byte-class table and the in-place normalisers that
// prepare text for pattern matching.
#pragma once

#include <cstdint>

// Byte classes of the table.
enum : uint16_t {
    QEV_UTF8_PRINTABLE = 0,     // 0x21-0x7E
    QEV_UTF8_BLANK = 1,         // 0x00-0x20 and 0x7F
    QEV_UTF8_LEAD2 = 2,         // lead bytes of 2- to 6-byte sequences: 2-6
    QEV_UTF8_LEAD6 = 6,
    QEV_UTF8_CONTINUATION = 7,  // 0x80-0xBF
    QEV_UTF8_INVALID = 8,       // 0xFE, 0xFF
};

// Builds the table (option 1) once; safe from many threads at once.
int startUTF8EntityMatcher();
int startUTF8EntityMatcherWithOptions();
// Rebuilds the table with an option (2: tab and carriage return count as
// text). A set-up call: not while text is being normalised.
int setUTF8EntityMatcherWithOptions(uint32_t option);
int freeUTF8EntityMatcher();
bool isUTF8EntityMatcherStarted();
uint16_t getUTF8CharType(uint8_t byte);
// The option-1 class without the table.
uint16_t classifyUTF8Byte(uint8_t byte);

// 1 drops U+200C (E2 80 8C) while normalising.
int setUTF8IgnoreZeroWidthNonJoiner(uint32_t value);

// Blank and control runs become one blank (none at either end), broken
// sequences are dropped; 4-byte and longer sequences too. Length in and out.
int normalizeUTF8Text4PatternMatch(uint8_t* text, int* length);

// One record per normalised byte: where its character starts and its length.
struct UTF8CharInfo {
    uint32_t offset;
    uint8_t length;
};

// As the first, keeping 4-byte sequences; *out (malloc'd, caller frees) gets
// one record per normalised byte. 0 or -4.
int normalizeUTF8Text4PatternMatch2(uint8_t* text, uint32_t* length, UTF8CharInfo** out, uint32_t* infoCount);

struct QJatePosition {
    uint64_t position;
    uint64_t count;
};

struct QJatePositionVector {
    QJatePosition* elements;
    uint64_t size;
    uint64_t capacity;
    uint64_t leadingBlanks;
    uint32_t failed;  // growing failed: no further insertions
};

QJatePositionVector* create_QJatePositionVector();
void free_QJatePositionVector(QJatePositionVector* vector);
QJatePosition* getElement_QJatePositionVector(QJatePositionVector* vector, uint64_t index);
// Appends {position, 1}; the index, or -1 when the vector cannot take it.
int64_t insertElement_QJatePositionVector(QJatePositionVector* vector, uint64_t position);

// As the second, recording in the vector where blank runs were collapsed
// (output position, bytes of the run) and the leading blanks dropped.
int normalizeUTF8Text4PatternMatch3(uint8_t* text, uint64_t* length, QJatePositionVector* vector);
