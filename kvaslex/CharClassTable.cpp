/*
 * Stores the members of all character classes back to back in one byte array, with start, length
 * and negation kept in parallel arrays indexed by class number. Classes are filled one after
 * another, since only the last run has room behind it. Once all are read, toEquivalenceClasses
 * rewrites the runs in place.
 */
#include "kvaslex/CharClassTable.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kvaslex/ArrayGrowth.h"
#include "kvaslex/EquivalenceClasses.h"

using kvaslex::growArrays;

namespace {

constexpr uint32_t kClassGrowth = 100;
constexpr uint32_t kStoreInitial = 500;
constexpr uint32_t kStoreGrowth = 250;

}  // namespace

CharClassTable::CharClassTable()
{
    // If growth fails here the capacity stays 0, and newClass or addChar tries again on first use.
    growArrays(capacity_, kClassGrowth, classStart_, classLength_, classNegated_);
    growArrays(storeSize_, kStoreInitial, memberStore_);
}

CharClassTable::~CharClassTable()
{
    kvaslex::freeArrays(classStart_, classLength_, classNegated_, memberStore_);
}

int32_t CharClassTable::newClass()
{
    // Slot 0 stays unused: a capacity of 100 holds classes 1 to 99, and the next one grows the
    // arrays to 200.
    if (uint32_t(classCount) + 1 >= capacity_ &&
        !growArrays(capacity_, capacity_ + kClassGrowth, classStart_, classLength_, classNegated_))
        return -1;
    const int32_t c = ++classCount;
    classStart_[c] = c == 1 ? 0 : classStart_[c - 1] + classLength_[c - 1];
    classLength_[c] = 0;
    classNegated_[c] = 0;
    return c;
}

void CharClassTable::addChar(int32_t cls, uint8_t byte)
{
    // Only the newest class ends the store and may grow.
    if (cls != classCount || !validClass(cls))
        return;
    const uint32_t start = classStart_[cls];
    const uint32_t length = classLength_[cls];
    if (length != 0 && std::memchr(memberStore_ + start, byte, length))
        return;
    if (start + length + 1 >= storeSize_ && !growArrays(storeSize_, storeSize_ + kStoreGrowth, memberStore_)) {
        outOfMemory_ = true;  // a lost member would change what the class matches
        return;
    }
    memberStore_[start + length] = byte;
    classLength_[cls] = length + 1;
}

void CharClassTable::negate(int32_t cls)
{
    if (validClass(cls))
        classNegated_[cls] = 1;
}

uint32_t CharClassTable::isNegated(int32_t cls) const
{
    return validClass(cls) ? classNegated_[cls] : 0;
}

uint32_t CharClassTable::getChars(int32_t cls, const uint8_t** out) const
{
    if (!validClass(cls)) {
        if (out)
            *out = nullptr;
        return 0;
    }
    // Points into the shared store, so it goes stale when addChar grows that store.
    if (out)
        *out = memberStore_ + classStart_[cls];
    return classLength_[cls];
}

void CharClassTable::sortChars(int32_t cls)
{
    if (!validClass(cls))
        return;
    uint8_t* run = memberStore_ + classStart_[cls];
    std::sort(run, run + classLength_[cls]);
}

// Call it once, as a second pass would take class numbers for bytes. If a and b share class 2,
// represented by a, and c alone is class 3, the run a, b, c becomes 2, 3. Writing in place works
// because kept never passes i.
void CharClassTable::toEquivalenceClasses(const EquivalenceClasses& classes)
{
    const uint32_t alphabet = classes.alphabetSize();
    for (int32_t c = 1; c <= classCount; ++c) {
        uint8_t* run = memberStore_ + classStart_[c];
        uint32_t kept = 0;
        for (uint32_t i = 0; i < classLength_[c]; ++i) {
            // Byte 0 is looked up under the symbol number alphabetSize.
            const uint32_t symbol = run[i] == 0 ? alphabet : run[i];
            if (classes.representative(symbol) == symbol)
                run[kept++] = static_cast<uint8_t>(classes.classNumber(symbol));
        }
        classLength_[c] = kept;
    }
}
