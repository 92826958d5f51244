// Partition of an alphabet into classes of symbols that no pattern tells
// apart. Symbols are 1..alphabetSize; in the byte alphabet (256) symbols
// 1-255 are those bytes and 256 stands for the NUL byte. The automaton is
// built over these classes instead of bytes.
#pragma once

#include <cstdint>

class EquivalenceClasses {
public:
    explicit EquivalenceClasses(uint32_t alphabetSize = 256);
    ~EquivalenceClasses();
    EquivalenceClasses(const EquivalenceClasses&) = delete;
    EquivalenceClasses& operator=(const EquivalenceClasses&) = delete;

    // False when the arrays could not be allocated; every operation is then
    // a no-op and numberClasses gives 0.
    bool isValid() const { return forwardLink_ != nullptr; }
    // A split was lost for lack of memory: the classes are not to be used.
    bool outOfMemory() const { return outOfMemory_; }

    // Leaves symbol (1..alphabetSize) in a class of its own.
    void addSingleChar(uint32_t symbol);
    // Splits the classes so that each lies wholly inside or wholly outside
    // the set. Members ascending, each in 1..alphabetSize; others are ignored.
    void addClassChars(const uint8_t* members, uint32_t count);
    void addClassChars(const uint32_t* members, uint32_t count);

    // Numbers the classes in order of their lowest member; returns the count.
    uint32_t numberClasses();

    uint32_t alphabetSize() const { return alphabetSize_; }
    uint32_t classCount() const { return classCount_; }
    // After numbering: class (1..classCount) and lowest member of a symbol.
    uint32_t classNumber(uint32_t symbol) const { return classNumber_[symbol]; }
    uint32_t representative(uint32_t symbol) const { return representative_[symbol]; }
    // Byte alphabet: the class an input byte falls into (0 is the NUL symbol).
    uint32_t classOfByte(uint8_t byte) const
    {
        return classNumber_[byte == 0 ? alphabetSize_ : byte];
    }
    // Byte alphabet: class of the NUL symbol. Patterns never name NUL, so it
    // shares the class of the bytes no pattern names, and only "." and
    // negated classes reach it.
    uint32_t nulClass() const { return classNumber_[alphabetSize_]; }

private:
    template <typename T>
    void splitByMembers(const T* members, uint32_t count);

    uint32_t alphabetSize_;
    uint32_t classCount_ = 0;
    uint32_t* forwardLink_ = nullptr;
    uint32_t* backwardLink_ = nullptr;
    uint32_t* classNumber_ = nullptr;
    uint32_t* representative_ = nullptr;
    uint32_t* pendingFlags_ = nullptr;  // made on first use of addClassChars
    bool outOfMemory_ = false;
};
