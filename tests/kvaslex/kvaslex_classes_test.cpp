/*
 * Pins down how EquivalenceClasses partitions an alphabet and how CharClassTable stores sets of
 * bytes. Sets go in through addSingleChar or addClassChars, and each one splits the existing
 * classes into members and non-members. The tests call numberClasses after the last split and
 * before they read class numbers, so keep that order in new cases. Classes are numbered from 1 by
 * their lowest symbol, which is where the fixed numbers expected below come from. The last test
 * joins the two types: toEquivalenceClasses turns the table's stored bytes into class numbers.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "kvaslex/CharClassTable.h"
#include "kvaslex/EquivalenceClasses.h"

namespace {

// Symbols start at 1, so the class of symbol s sits at index s - 1 of the result.
std::vector<uint32_t> classNumbers(const EquivalenceClasses& ec)
{
    std::vector<uint32_t> v;
    for (uint32_t s = 1; s <= ec.alphabetSize(); ++s)
        v.push_back(ec.classNumber(s));
    return v;
}

TEST(EquivalenceClasses, FreshTableIsOneClass)
{
    EquivalenceClasses ec;
    EXPECT_EQ(ec.numberClasses(), 1u);
    for (uint32_t s = 1; s <= 256; ++s) {
        EXPECT_EQ(ec.classNumber(s), 1u);
        EXPECT_EQ(ec.representative(s), 1u);
    }
    EXPECT_EQ(ec.classOfByte(0), 1u);
}

TEST(EquivalenceClasses, SingleCharStandsAlone)
{
    EquivalenceClasses ec;
    ec.addSingleChar('a');
    EXPECT_EQ(ec.numberClasses(), 2u);
    EXPECT_EQ(ec.classNumber(1), 1u);
    EXPECT_EQ(ec.classNumber('a' - 1), 1u);
    EXPECT_EQ(ec.classNumber('a' + 1), 1u);
    // The rest keeps number 1 because it holds symbol 1, the lowest; 'a' opens the next class.
    EXPECT_EQ(ec.classNumber('a'), 2u);
    EXPECT_EQ(ec.representative('a'), uint32_t('a'));
    EXPECT_EQ(ec.nulClass(), 1u);
}

TEST(EquivalenceClasses, OverlappingRangesSplitThree)
{
    EquivalenceClasses ec;
    const uint8_t ac[] = {'a', 'b', 'c'};
    const uint8_t bd[] = {'b', 'c', 'd'};
    ec.addClassChars(ac, 3);
    ec.addClassChars(bd, 3);
    // The second set cuts {a, b, c} into {a} and {b, c} and takes d out of the rest. By lowest
    // member that gives the rest 1, {a} 2, {b, c} 3 and {d} 4.
    EXPECT_EQ(ec.numberClasses(), 4u);
    EXPECT_EQ(ec.classNumber('a'), 2u);
    EXPECT_EQ(ec.classNumber('b'), 3u);
    EXPECT_EQ(ec.classNumber('c'), 3u);
    EXPECT_EQ(ec.representative('c'), uint32_t('b'));
    EXPECT_EQ(ec.classNumber('d'), 4u);
    EXPECT_EQ(ec.classNumber('e'), 1u);
    EXPECT_EQ(ec.classNumber(256), 1u);
}

// NUL is never a member: whatever is split, it stays with the symbols that
// no set names, and stands alone only when every byte is named.
TEST(EquivalenceClasses, NulSymbolStaysWithUnnamedBytes)
{
    EquivalenceClasses ec;
    std::vector<uint8_t> all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<uint8_t>(b));
    // Symbols 1 to 255 form class 1, so class 2 can hold only symbol 256, and byte 0 reports that
    // class.
    ec.addClassChars(all.data(), uint32_t(all.size()));
    EXPECT_EQ(ec.numberClasses(), 2u);
    EXPECT_EQ(ec.classNumber(255), 1u);
    EXPECT_EQ(ec.nulClass(), 2u);
    EXPECT_EQ(ec.classOfByte(0), 2u);

    EquivalenceClasses tail;
    const uint8_t top[] = {254, 255};
    tail.addClassChars(top, 2);
    tail.addSingleChar(1);
    EXPECT_EQ(tail.numberClasses(), 3u);
    // The classes are {1}, the rest from 2 to 253 with NUL, and {254, 255}. NUL is compared with
    // symbol 2, a byte that neither call names.
    EXPECT_EQ(tail.nulClass(), tail.classNumber(2));
    EXPECT_NE(tail.nulClass(), tail.classNumber(255));
}

// Random splits over a small alphabet: two symbols share a class exactly
// when every applied set holds both or neither.
TEST(EquivalenceClasses, RandomSplitsMatchMembershipSignatures)
{
    // The fixed seed makes the rounds repeat exactly, so the round number in a failure is enough
    // to find it again.
    std::mt19937 rng(12345);
    for (int round = 0; round < 300; ++round) {
        const uint32_t n = 2 + rng() % 40;
        EquivalenceClasses ec(n);
        std::vector<std::vector<bool>> sets;
        const int ops = 1 + int(rng() % 8);
        for (int k = 0; k < ops; ++k) {
            // Reference model of one split: in[s] says whether symbol s is a member, and index 0
            // stays unused.
            std::vector<bool> in(n + 1, false);
            if (rng() % 4 == 0) {
                const uint32_t s = 1 + rng() % n;
                in[s] = true;
                ec.addSingleChar(s);
            } else {
                // Each symbol joins with a chance of one in three, so with a small n the set can
                // be empty; such a set must split nothing.
                std::vector<uint32_t> members;
                for (uint32_t s = 1; s <= n; ++s)
                    if (rng() % 3 == 0) {
                        members.push_back(s);
                        in[s] = true;
                    }
                ec.addClassChars(members.data(), uint32_t(members.size()));
            }
            sets.push_back(in);
        }
        const uint32_t count = ec.numberClasses();
        uint32_t highest = 0;
        for (uint32_t a = 1; a <= n; ++a) {
            highest = std::max(highest, ec.classNumber(a));
            // Numbered in order of the lowest member.
            EXPECT_LE(ec.representative(a), a);
            EXPECT_EQ(ec.classNumber(ec.representative(a)), ec.classNumber(a));
            for (uint32_t b = a + 1; b <= n; ++b) {
                bool same = true;
                for (const auto& in : sets)
                    same = same && in[a] == in[b];
                ASSERT_EQ(same, ec.classNumber(a) == ec.classNumber(b)) << "round " << round << " " << a << "," << b;
            }
        }
        // The highest number in use must equal the count, so no class is numbered past it and the
        // last one has members.
        EXPECT_EQ(highest, count);
    }
}

TEST(EquivalenceClasses, MembersOutsideTheAlphabetAndRepeatsAreIgnored)
{
    EquivalenceClasses ec(8);
    // 0 and 9 lie outside symbols 1 to 8 and 3 comes twice, which leaves the set {3, 5} as class
    // 2.
    const uint32_t members[] = {0, 3, 3, 5, 9};
    ec.addClassChars(members, 5);
    EXPECT_EQ(ec.numberClasses(), 2u);
    EXPECT_EQ(classNumbers(ec), (std::vector<uint32_t>{1, 1, 2, 1, 2, 1, 1, 1}));
}

TEST(CharClassTable, ClassesNumberFromOneAndKeepMembersOnce)
{
    CharClassTable t;
    const int32_t a = t.newClass();
    EXPECT_EQ(a, 1);
    for (uint8_t b : {'c', 'a', 'c', 'b', 'a'})
        t.addChar(a, b);
    const uint8_t* m = nullptr;
    ASSERT_EQ(t.getChars(a, &m), 3u);
    t.sortChars(a);
    // Read again after the sort, so the check does not lean on the pointer from before it.
    t.getChars(a, &m);
    EXPECT_EQ(std::vector<uint8_t>(m, m + 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(t.isNegated(a), 0u);
    t.negate(a);
    EXPECT_EQ(t.isNegated(a), 1u);

    const int32_t b = t.newClass();
    EXPECT_EQ(b, 2);
    EXPECT_EQ(t.getChars(b, &m), 0u);
    // Only the newest class may grow; the older run stays as it was.
    t.addChar(a, 'z');
    EXPECT_EQ(t.getChars(a, &m), 3u);
    EXPECT_EQ(t.getChars(99, &m), 0u);
}

TEST(CharClassTable, GrowsPastInitialSizes)
{
    CharClassTable t;
    for (int c = 1; c <= 250; ++c) {
        ASSERT_EQ(t.newClass(), c);
        // Each class gets its members before the next one opens, since a closed class takes no
        // more. The largest value is 199 + 5 = 204, which fits a byte.
        for (int b = 1; b <= 5; ++b)
            t.addChar(c, static_cast<uint8_t>(c % 200 + b));
    }
    EXPECT_EQ(t.classCount, 250);
    const uint8_t* m = nullptr;
    // Read back only after all 1250 members are in, so early runs must have survived every growth.
    // Class 250 holds 51 to 55.
    for (int c = 1; c <= 250; ++c) {
        ASSERT_EQ(t.getChars(c, &m), 5u);
        EXPECT_EQ(m[0], c % 200 + 1);
        EXPECT_EQ(m[4], c % 200 + 5);
    }
}

TEST(CharClassTable, ToEquivalenceClassesKeepsOneMemberPerClass)
{
    CharClassTable t;
    EquivalenceClasses ec;
    const int32_t ad = t.newClass();
    for (uint8_t b = 'a'; b <= 'd'; ++b)
        t.addChar(ad, b);
    const uint8_t* m = nullptr;
    ec.addClassChars(m, t.getChars(ad, &m));
    const int32_t bc = t.newClass();
    t.addChar(bc, 'c');
    t.addChar(bc, 'b');
    t.sortChars(bc);
    ec.addClassChars(m, t.getChars(bc, &m));
    ec.numberClasses();
    // Members of one class collapse into a single entry: a, b, c, d map to 2, 3, 3, 2 and leave
    // {2, 3}.
    t.toEquivalenceClasses(ec);
    // Classes: 1 rest, 2 {a, d}, 3 {b, c}.
    ASSERT_EQ(t.getChars(ad, &m), 2u);
    EXPECT_EQ(std::vector<uint8_t>(m, m + 2), (std::vector<uint8_t>{2, 3}));
    ASSERT_EQ(t.getChars(bc, &m), 1u);
    EXPECT_EQ(m[0], 3);
}

}  // namespace
