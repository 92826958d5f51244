// Character classes that bracket expressions and "." produce. Members are
// byte values while patterns are read; after toEquivalenceClasses they are
// equivalence-class numbers (one byte each, so at most 255 classes).
#pragma once

#include <cstdint>

class EquivalenceClasses;

class CharClassTable {
public:
    CharClassTable();
    ~CharClassTable();
    CharClassTable(const CharClassTable&) = delete;
    CharClassTable& operator=(const CharClassTable&) = delete;

    // Number (from 1) of a new, empty, not negated class; -1 when the
    // arrays cannot grow. Only the newest class may take members.
    int32_t newClass();
    // Adds byte unless already a member; dropped when the store cannot grow.
    void addChar(int32_t cls, uint8_t byte);
    void negate(int32_t cls);
    uint32_t isNegated(int32_t cls) const;
    // Members of cls through out; returns their count.
    uint32_t getChars(int32_t cls, const uint8_t** out) const;
    void sortChars(int32_t cls);
    // Keeps the members that represent their equivalence class, each
    // replaced by its class number. Numbers above 255 must never reach here.
    void toEquivalenceClasses(const EquivalenceClasses& classes);

    int32_t classCount = 0;

    // A member was lost for lack of memory: the table is not to be used.
    bool outOfMemory() const { return outOfMemory_; }

private:
    bool validClass(int32_t cls) const { return cls >= 1 && cls <= classCount; }

    uint32_t* classStart_ = nullptr;
    uint32_t* classLength_ = nullptr;
    uint32_t* classNegated_ = nullptr;
    uint32_t capacity_ = 0;
    uint8_t* memberStore_ = nullptr;
    uint32_t storeSize_ = 0;
    bool outOfMemory_ = false;
};
