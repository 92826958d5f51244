/*
 * Refines one class of all symbols step by step into the classes the patterns need. The classes
 * are doubly linked lists in ascending order over shared arrays indexed by symbol, so a split only
 * relinks and never allocates per class. Splits may come in any number, and numberClasses turns
 * the lists into numbers afterwards; a split made later shows only after numbering again.
 */
#include "kvaslex/EquivalenceClasses.h"

#include <cstdlib>

#include "kvaslex/ArrayGrowth.h"

EquivalenceClasses::EquivalenceClasses(uint32_t alphabetSize) : alphabetSize_(alphabetSize)
{
    // Index 0 is no symbol, which lets a link of 0 mean the end of a list.
    const size_t n = size_t(alphabetSize) + 1;
    auto* fwd = kvaslex::allocZeroed<uint32_t>(n);
    auto* bck = kvaslex::allocZeroed<uint32_t>(n);
    auto* num = kvaslex::allocZeroed<uint32_t>(n);
    auto* rep = kvaslex::allocZeroed<uint32_t>(n);
    if (!fwd || !bck || !num || !rep || alphabetSize == 0) {
        std::free(fwd);
        std::free(bck);
        std::free(num);
        std::free(rep);
        return;
    }
    // One class of all symbols, linked in ascending order.
    for (uint32_t s = 1; s <= alphabetSize; ++s) {
        fwd[s] = s < alphabetSize ? s + 1 : 0;
        bck[s] = s - 1;
    }
    num[0] = 1;
    forwardLink_ = fwd;
    backwardLink_ = bck;
    classNumber_ = num;
    representative_ = rep;
}

EquivalenceClasses::~EquivalenceClasses()
{
    std::free(forwardLink_);
    std::free(backwardLink_);
    std::free(classNumber_);
    std::free(representative_);
    std::free(pendingFlags_);
}

void EquivalenceClasses::addSingleChar(uint32_t symbol)
{
    if (!isValid() || symbol < 1 || symbol > alphabetSize_)
        return;
    // Unlinks the symbol by joining its neighbours; one that is already alone has two zero links
    // and stays as it is.
    const uint32_t next = forwardLink_[symbol];
    const uint32_t prev = backwardLink_[symbol];
    if (next)
        backwardLink_[next] = prev;
    if (prev)
        forwardLink_[prev] = next;
    forwardLink_[symbol] = 0;
    backwardLink_[symbol] = 0;
}

void EquivalenceClasses::addClassChars(const uint8_t* members, uint32_t count)
{
    splitByMembers(members, count);
}

void EquivalenceClasses::addClassChars(const uint32_t* members, uint32_t count)
{
    splitByMembers(members, count);
}

template <typename T>
void EquivalenceClasses::splitByMembers(const T* members, uint32_t count)
{
    if (!isValid() || !members || count == 0)
        return;
    if (!pendingFlags_) {
        pendingFlags_ = kvaslex::allocZeroed<uint32_t>(size_t(alphabetSize_) + 1);
        if (!pendingFlags_) {
            // A skipped split would merge symbols silently.
            outOfMemory_ = true;
            return;
        }
    }
    uint32_t* fwd = forwardLink_;
    uint32_t* bck = backwardLink_;
    uint32_t* handled = pendingFlags_;
    uint32_t previous = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t m = members[i];
        if (m < 1 || m > alphabetSize_ || (i > 0 && m == previous))
            continue;
        previous = m;
        // Clearing the flag here leaves the array all zero after the last ascending member, as the
        // next call expects.
        if (handled[m]) {
            // Already moved into the class of an earlier member.
            handled[m] = 0;
            continue;
        }
        // Split m's class: the members after m join m, the rest stays
        // linked behind m's former predecessor. Lists stay ascending.
        uint32_t leftTail = bck[m];
        // With 1-5 in one class and members 2 and 4, the turn of 2 puts 3 behind 1, 4 behind 2 and
        // 5 behind 3. That gives 1-3-5 and 2-4, and the flag on 4 makes its own turn a skip.
        uint32_t newTail = m;
        uint32_t j = i + 1;
        for (uint32_t s = fwd[m]; s != 0;) {
            const uint32_t next = fwd[s];
            while (j < count && members[j] < s)
                ++j;
            if (j < count && members[j] == s && !handled[s]) {
                fwd[newTail] = s;
                bck[s] = newTail;
                newTail = s;
                handled[s] = 1;
                ++j;
            } else {
                bck[s] = leftTail;
                if (leftTail)
                    fwd[leftTail] = s;
                leftTail = s;
            }
            s = next;
        }
        if (leftTail)
            fwd[leftTail] = 0;
        fwd[newTail] = 0;
        bck[m] = 0;
    }
}

uint32_t EquivalenceClasses::numberClasses()
{
    if (!isValid())
        return 0;
    uint32_t count = 0;
    for (uint32_t s = 1; s <= alphabetSize_; ++s) {
        // Lists ascend, so a symbol without a predecessor is the lowest of its class. For 1-3-5
        // and 2-4 this gives class 1 with representative 1 and class 2 with representative 2.
        if (backwardLink_[s] != 0)
            continue;
        ++count;
        for (uint32_t t = s; t != 0; t = forwardLink_[t]) {
            classNumber_[t] = count;
            representative_[t] = s;
        }
    }
    classCount_ = count;
    return count;
}
