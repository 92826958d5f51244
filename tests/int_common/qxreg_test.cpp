/*
 * Tests a registry-like tree: a root holds a top folder, and folders hold tagged nodes such as
 * strings, dwords, binaries and further folders. A folder has a fixed number of slots and
 * continues in further folders linked through next, so adding and finding must both walk that
 * chain. Smart pointers own only the outermost folder or root, since freeing it releases what
 * hangs below. Several tests read the slots directly to check where a node was placed.
 */
#include "int_common/src/qxreg.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct RootDeleter {
    void operator()(tagQxSRoot* r) const { qxreg_DestroyRoot(r); }
};
using RootPtr = std::unique_ptr<tagQxSRoot, RootDeleter>;

// Use this only for a folder that no other folder or root holds; a child is released together with
// its parent and would otherwise be freed twice.
struct FolderDeleter {
    void operator()(tagQxSFolder* f) const { qxreg_FreeFolder(f); }
};
using FolderPtr = std::unique_ptr<tagQxSFolder, FolderDeleter>;

const tagQxSDword* dwordOf(const tagQxSFolder* f, const char* name)
{
    // The cast is valid because the lookup matches on the dword tag before the name.
    return static_cast<const tagQxSDword*>(qxreg_FindChild(f, QXREG_TAG_DWORD, name));
}

// Binary nodes can't be looked up by name, so this scans the slots of the folder and its
// continuations. Empty slots are passed to qxreg_Tag as well, so that function has to accept null.
const tagQxSBinary* firstBinary(const tagQxSFolder* f)
{
    for (; f; f = f->next)
        for (void* node : f->child)
            if (qxreg_Tag(node) == QXREG_TAG_BINARY)
                return static_cast<const tagQxSBinary*>(node);
    return nullptr;
}

struct DwordCase {
    const char* text;
    uint32_t value;
};

void PrintTo(const DwordCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class DwordText : public testing::TestWithParam<DwordCase> {};

TEST_P(DwordText, ReadAsThirtyTwoBitHex)
{
    FolderPtr f(qxreg_NewFolder("F"));
    ASSERT_TRUE(qxreg_AddDword(f.get(), "v", GetParam().text));
    const tagQxSDword* d = dwordOf(f.get(), "v");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->value, GetParam().value) << '"' << GetParam().text << '"';
}

// Parsing skips leading blanks, takes an optional sign and 0x, and stops at the first character
// that is no hex digit: " \t\n1fz" gives 0x1f = 31. Text without digits gives 0. A minus wraps, so
// "-2" becomes 0xFFFFFFFE, while values past 32 bits stick at 0xFFFFFFFF, even negative ones.
INSTANTIATE_TEST_SUITE_P(Table, DwordText,
                         testing::Values(DwordCase{"1f", 31}, DwordCase{"0x1F", 31}, DwordCase{"12", 18},
                                         DwordCase{"zz", 0}, DwordCase{"", 0}, DwordCase{"0x", 0},
                                         DwordCase{"0xzz", 0}, DwordCase{" \t\n1fz", 31},
                                         DwordCase{"+a", 10}, DwordCase{"-2", 0xFFFFFFFEu},
                                         DwordCase{"-0x1", 0xFFFFFFFFu}, DwordCase{"ffffffff", 0xFFFFFFFFu},
                                         DwordCase{"100000000", 0xFFFFFFFFu},
                                         DwordCase{"-100000000", 0xFFFFFFFFu},
                                         DwordCase{"0000000000000000000000001", 1},
                                         DwordCase{"fffffffffffffffffffff", 0xFFFFFFFFu}), QxCaseNames());

struct BinaryCase {
    const char* text;
    // Bytes a row leaves out are zero, so a short text must also leave the rest of the node's 16
    // bytes zero.
    uint8_t bytes[16];
};

void PrintTo(const BinaryCase& c, std::ostream* os)
{
    *os << '"' << c.text << '"';
}

class BinaryText : public testing::TestWithParam<BinaryCase> {};

TEST_P(BinaryText, ReadAsCommaSeparatedBytes)
{
    FolderPtr f(qxreg_NewFolder("F"));
    ASSERT_TRUE(qxreg_AddBinary(f.get(), "ignored", GetParam().text));
    const tagQxSBinary* b = firstBinary(f.get());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(0, std::memcmp(b->bytes, GetParam().bytes, 16)) << GetParam().text;
}

// A token keeps its low 8 bits: "100" gives 0x00 and "1ff" gives 0xff. An empty token still takes
// a position, so ",5," gives 0, 5, 0. In the 16-character token ending in "ab" the cut after 15
// characters drops the b and leaves 0x0a.
INSTANTIATE_TEST_SUITE_P(
    Table, BinaryText,
    testing::Values(
        BinaryCase{"00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f",
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        BinaryCase{"ff,1,a", {0xff, 1, 10}},
        BinaryCase{"100,1ff", {0x00, 0xff}},
        // The seventeenth token is ignored.
        BinaryCase{"1,2,3,4,5,6,7,8,9,a,b,c,d,e,f,10,11",
                   {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x10}},
        // Only the first 15 characters of a token count.
        BinaryCase{"0000000000000001,00000000000000ab", {0, 0x0a}},
        BinaryCase{",5,", {0, 5, 0}}), QxCaseNames());

TEST(QxRegBinary, EmptyTextAddsNothing)
{
    FolderPtr f(qxreg_NewFolder("F"));
    EXPECT_FALSE(qxreg_AddBinary(f.get(), "x", ""));
    EXPECT_FALSE(qxreg_AddBinary(f.get(), "x", nullptr));
    // A refused text must leave no half-made node behind.
    EXPECT_EQ(firstBinary(f.get()), nullptr);
}

TEST(QxRegTree, EleventhChildGoesToContinuationAndIsFound)
{
    FolderPtr f(qxreg_NewFolder("F"));
    // Names "0" to "10": the first ten fill the folder's own slots and "10" needs a continuation.
    for (int i = 0; i < 11; ++i)
        ASSERT_TRUE(qxreg_AddDword(f.get(), std::to_string(i).c_str(), "1"));
    ASSERT_NE(f->next, nullptr);
    EXPECT_STREQ(f->next->name, ".");
    EXPECT_EQ(f->next->parent, nullptr);
    EXPECT_EQ(f->next->child[0], dwordOf(f.get(), "10"));
    EXPECT_EQ(f->next->child[1], nullptr);
    // The continuation is plumbing, not a child, so a search for its name finds nothing.
    EXPECT_EQ(qxreg_FindFolder(f.get(), "."), nullptr);

    // A folder added into the continuation still names its parent, and
    // freeing it clears its slot there.
    tagQxSFolder* sub = qxreg_AddFolder(f.get(), "sub");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(f->next->child[1], sub);
    EXPECT_EQ(sub->parent, f.get());
    EXPECT_EQ(qxreg_FindFolder(f.get(), "sub"), sub);
    ASSERT_NE(qxreg_AddString(sub, "s", "x"), false);
    EXPECT_TRUE(qxreg_FreeFolder(sub));
    EXPECT_EQ(f->next->child[1], nullptr);
    EXPECT_EQ(qxreg_FindFolder(f.get(), "sub"), nullptr);
}

TEST(QxRegTree, FreedChildIsNotFreedAgainWithItsParent)
{
    FolderPtr parent(qxreg_NewFolder("P"));
    tagQxSFolder* child = qxreg_AddFolder(parent.get(), "C");
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(qxreg_AddString(child, "s", "t"));
    // Occupies slot 1, so that the freed slot 0 is a gap before a used slot rather than the end of
    // the list.
    ASSERT_TRUE(qxreg_AddString(parent.get(), "after", "t"));
    EXPECT_TRUE(qxreg_FreeFolder(child));
    // Clearing the slot is what stops the parent's own release from freeing the child a second
    // time.
    EXPECT_EQ(parent->child[0], nullptr);
    // The freed slot is taken by the next child.
    ASSERT_TRUE(qxreg_AddDword(parent.get(), "n", "1"));
    EXPECT_EQ(parent->child[0], dwordOf(parent.get(), "n"));
}

TEST(QxRegTree, DuplicateNamesKeepBothAndTheFirstIsFound)
{
    FolderPtr f(qxreg_NewFolder("F"));
    ASSERT_TRUE(qxreg_AddString(f.get(), "s", "first"));
    ASSERT_TRUE(qxreg_AddString(f.get(), "s", "second"));
    EXPECT_NE(f->child[1], nullptr);
    // Adding doesn't check for duplicates; the lookup returns the match in the earliest slot.
    auto* s = static_cast<tagQxSString*>(qxreg_FindChild(f.get(), QXREG_TAG_STRING, "s"));
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->text, "first");
    // Names compare byte for byte.
    EXPECT_EQ(qxreg_FindChild(f.get(), QXREG_TAG_STRING, "S"), nullptr);
    EXPECT_EQ(qxreg_FindChild(f.get(), QXREG_TAG_DWORD, "s"), nullptr);
}

// Creator callback for qxreg_AddChild; the two texts it is given play no part for a root.
void* makeRoot(const char*, const char*)
{
    return qxreg_CreateRoot();
}

TEST(QxRegTree, FindChildByKind)
{
    FolderPtr f(qxreg_NewFolder("F"));
    ASSERT_TRUE(qxreg_AddBinary(f.get(), "b", "1,2"));
    // A binary node is in the folder, yet neither its name nor a null name finds it.
    EXPECT_EQ(qxreg_FindChild(f.get(), QXREG_TAG_BINARY, "b"), nullptr);
    EXPECT_EQ(qxreg_FindChild(f.get(), QXREG_TAG_BINARY, nullptr), nullptr);
    EXPECT_EQ(qxreg_FindChild(f.get(), 0, "b"), nullptr);
    EXPECT_EQ(qxreg_FindChild(f.get(), 6, "b"), nullptr);
    EXPECT_EQ(qxreg_FindChild(nullptr, QXREG_TAG_FOLDER, "b"), nullptr);

    // A root in a slot matches type 1 whatever the name, and is destroyed
    // with the folder.
    void* root = qxreg_AddChild(f.get(), "any", nullptr, makeRoot);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(qxreg_FindChild(f.get(), QXREG_TAG_ROOT, "other"), root);

    // Wrong kinds are refused.
    EXPECT_EQ(qxreg_FindChild(static_cast<tagQxSFolder*>(root), QXREG_TAG_ROOT, nullptr), nullptr);
    EXPECT_FALSE(qxreg_FreeFolder(static_cast<tagQxSFolder*>(root)));
    EXPECT_FALSE(qxreg_AddString(static_cast<tagQxSFolder*>(root), "s", "t"));
    EXPECT_FALSE(qxreg_FreeFolder(nullptr));
}

TEST(QxRegRoot, TopFolderKeepsItsFirstName)
{
    RootPtr root(qxreg_CreateRoot());
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->name, "qxreg");
    EXPECT_EQ(root->topFolder, nullptr);
    tagQxSFolder* a = qxreg_GetTopFolder(root.get(), "A");
    ASSERT_NE(a, nullptr);
    // The name matters only for the call that creates the top folder; later calls return the
    // existing one whatever they ask for.
    EXPECT_EQ(qxreg_GetTopFolder(root.get(), "B"), a);
    EXPECT_STREQ(a->name, "A");
    EXPECT_EQ(a->parent, nullptr);
}

TEST(QxRegRoot, ProductFolderIsMadeOnFirstUse)
{
    RootPtr root(qxreg_CreateRoot());
    EXPECT_FALSE(qxreg_AddToProductFolder(root.get(), nullptr));
    // Twelve folders exceed the ten slots, so the product folder must gain a continuation. Once
    // added, a folder belongs to the root and must not be freed here. Unlike with qxreg_AddFolder,
    // its parent stays null.
    for (int i = 0; i < 12; ++i) {
        tagQxSFolder* f = qxreg_NewFolder(("F" + std::to_string(i)).c_str());
        ASSERT_TRUE(qxreg_AddToProductFolder(root.get(), f));
        EXPECT_EQ(f->parent, nullptr);
    }
    ASSERT_NE(root->topFolder, nullptr);
    EXPECT_STREQ(root->topFolder->name, "Quendrix");
    EXPECT_NE(qxreg_FindFolder(root->topFolder, "F11"), nullptr);
    EXPECT_NE(root->topFolder->next, nullptr);
}

TEST(QxRegRoot, DestroyRefusesWhatIsNotARoot)
{
    tagQxSRoot* root = qxreg_CreateRoot();
    ASSERT_TRUE(qxreg_AddString(qxreg_GetTopFolder(root, "T"), "s", "t"));
    // The name doubles as a mark of validity. With its first letter changed, destruction is
    // refused and the tree stays intact; restoring the letter lets the same root be released.
    root->name[0] = 'Q';
    EXPECT_FALSE(qxreg_DestroyRoot(root));
    EXPECT_NE(root->topFolder, nullptr);
    root->name[0] = 'q';
    EXPECT_TRUE(qxreg_DestroyRoot(root));
    EXPECT_FALSE(qxreg_DestroyRoot(nullptr));
}

TEST(QxRegTree, FullFolderRefusesFurtherChildren)
{
    FolderPtr f(qxreg_NewFolder("F"));
    // Placement walks the chain from the start; the chain is built by hand so
    // that the test stays linear.
    tagQxSFolder* last = f.get();
    // Runs QXREG_MAX_CONTINUATIONS + 1 times: once for the folder itself and once per
    // continuation.
    for (int c = 0; c <= QXREG_MAX_CONTINUATIONS; ++c) {
        if (c > 0) {
            last->next = qxreg_NewFolder(".");
            last = last->next;
        }
        for (int i = 0; i < QXREG_SLOTS; ++i)
            ASSERT_TRUE(qxreg_AddDword(last, "n", "1"));
    }
    EXPECT_EQ(last->next, nullptr);
    EXPECT_FALSE(qxreg_AddDword(f.get(), "n", "1"));
    EXPECT_EQ(qxreg_AddFolder(f.get(), "x"), nullptr);
    // The refusals must not have appended another continuation.
    EXPECT_EQ(last->next, nullptr);

    // One free slot in the last continuation takes the next child.
    void* freed = last->child[9];
    // The slot is cleared by hand because the node is released without the library's help; a stale
    // pointer would be freed again with the folder. The name goes first, as its pointer lives in
    // the node.
    last->child[9] = nullptr;
    std::free(static_cast<tagQxSDword*>(freed)->name);
    std::free(freed);
    EXPECT_TRUE(qxreg_AddString(f.get(), "s", "t"));
    EXPECT_NE(qxreg_FindChild(f.get(), QXREG_TAG_STRING, "s"), nullptr);
}

TEST(QxRegTree, DeepTreeIsFreed)
{
    FolderPtr top(qxreg_NewFolder("T"));
    tagQxSFolder* f = top.get();
    // Nesting 300000 folders means a release that recursed once per level would risk exhausting
    // the stack. There is no closing assertion: the test passes if the FolderPtr destructor gets
    // through the tree.
    for (int i = 0; i < 300000; ++i) {
        f = qxreg_AddFolder(f, "");
        ASSERT_NE(f, nullptr);
    }
    ASSERT_TRUE(qxreg_AddString(f, "leaf", "x"));
}

}  // namespace
