// Scan options through the exports: save and import, the filter list, names
// in UTF-8 and who owns a filter record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/api_host.h"
#include "support/qx_tool.h"

namespace {

using ScanOptionApi = QxApiHost;

// One row of the filter list. Two lists are compared by position, so the order of filters counts
// as much as their types and names.
struct Listed {
    uint32_t type;
    std::string name;
};

// Reads the list in index order, from 0 to one below the count. One code runs through the calls
// and is checked after the loop, so a failure there does not say which index caused it.
std::vector<Listed> List(tagQxData* option)
{
    int code = 0;
    std::vector<Listed> out;
    const uint32_t n = kvqx_hf_getFilterNo(&code, option);
    for (uint32_t i = 0; i < n; ++i) {
        char buffer[128];
        uint32_t type = 0;
        // The name is built from the returned byte count, not from the terminator. The size of 128
        // includes the NUL, so a name of more than 127 bytes would come back cut.
        const int length = kvqx_hf_getFilterUtf8NameByIndex(&code, option, static_cast<int>(i), buffer, 128, &type);
        out.push_back({type, std::string(buffer, static_cast<size_t>(length))});
    }
    EXPECT_EQ(code, 0);
    return out;
}

// Copies the text out before handing the buffer back to the exports, which allocated it. A null
// result becomes an empty string, so callers must check for empty before they treat two equal
// texts as a match.
std::string Save(tagQxData* option)
{
    int code = 0;
    char* text = nullptr;
    kvqx_hf_saveScanOptionToString(&code, option, &text);
    EXPECT_EQ(code, 0);
    std::string saved = text ? text : "";
    kvqx_hf_freePrimitiveTypeData(&code, text);
    return saved;
}

// Hands the filter to the option, which frees it later, so callers keep no duty to release it. A
// fatal assertion here leaves this helper but not the test that called it.
void Add(tagQxData* option, tagQxData* filter)
{
    int code = 0;
    ASSERT_NE(filter, nullptr);
    kvqx_hf_addFiltertoScanOption(&code, option, filter);
    ASSERT_EQ(code, 0);
}

// One filter of every kind that has a folder form.
void AddEveryKind(tagQxData* option)
{
    // This code takes the results of the compose calls. Add has a code of its own, so a failed
    // compose has to be checked here.
    int code = 0;
    // The order of these calls fixes the indexes the tests use: size is 0, spam 1, standard 2, by
    // type 3, by ext 4 and content 5. A filter put in between shifts them and changes the count of
    // six.
    Add(option, kvqx_hf_composeSizeFilter(&code, "UTF-8", "size", 1, "MON:1-3\tTUE:5", 2, 1000, 1));
    ASSERT_EQ(code, 0);
    Add(option, kvqx_hf_composeSpamFilter(&code, "UTF-8", "spam", QxSpamDB_ProvidedContentScan, nullptr));
    ASSERT_EQ(code, 0);
    Add(option, kvqx_hf_composeRivazidiFilter(&code, "UTF-8", "standard", 1, 1, 5, 1, "free\tmoney", 1, 0, "win", 1,
                                              0, "exe", 0));
    const int types[] = {3, 7, 9};
    Add(option, kvqx_hf_composeAttachmentFilter(&code, "UTF-8", "by type", 1, 2, types, 3, 1, "a\tb", 0));
    Add(option, kvqx_hf_composeAttachmentFilter_ByFileExt(&code, "UTF-8", "by ext", 2, 1, "exe\tcom", 2, "vbs", 1,
                                                          "x", 1));
    // The strings and entries live in this frame, while the option is saved after the function
    // returns. The compose call must therefore be finished with them when it comes back.
    char first[] = "free money";
    char second[] = "win .AND. now";
    tagQxExpParm entries[] = {{1, 1, 0, 3, first}, {0, 1, 0, 2, second}};
    tagQxExpVecParm expressions{2, entries};
    Add(option, kvqx_hf_composeContentFilter(&code, "UTF-8", "content", 0x80000003u, "X-Mailer", 1, "!#", &expressions,
                                             3, 2, 4, 0));
    ASSERT_EQ(code, 0);
}

TEST_F(ScanOptionApi, SavedImportedAndSavedAgainGivesTheSameText)
{
    tagQxData* option = NewOption("r\xC3\xA9gles", "UTF-8");
    AddEveryKind(option);
    const std::string first = Save(option);
    ASSERT_FALSE(first.empty());

    int code = 0;
    // The import takes a writable pointer to terminated text, so the saved string is copied and
    // given its NUL by hand.
    std::vector<char> text(first.begin(), first.end());
    text.push_back('\0');
    tagQxData* imported = kvqx_hf_importScanOptionFromString(&code, text.data());
    ASSERT_EQ(code, 0);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(Save(imported), first);

    const std::vector<Listed> a = List(option), b = List(imported);
    // Both sizes are fatal checks because the loop below indexes both lists up to the size of the
    // first.
    ASSERT_EQ(a.size(), 6u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].type, b[i].type) << i;
        EXPECT_EQ(a[i].name, b[i].name) << i;
    }
    EXPECT_EQ(a[0].type, 1u);
    EXPECT_EQ(a[5].type, 6u);
    char name[32];
    // The length is in bytes: six characters, one of them two bytes long, make 7.
    EXPECT_EQ(kvqx_hf_getScanOptionUtf8Name(&code, imported, name, 32), 7);
    EXPECT_STREQ(name, "r\xC3\xA9gles");

    // A release runs and leaves a negative code as it was.
    code = QX_E_NO_MEMORY;
    kvqx_hf_freeScanOption(&code, imported);
    kvqx_hf_freeScanOption(&code, option);
    EXPECT_EQ(code, QX_E_NO_MEMORY);
}

// Empty text is an argument error, while text that is there but cannot be read as an option gets a
// code of its own. In either case no option comes back that would have to be freed.
TEST_F(ScanOptionApi, RefusedImportsLeaveNothing)
{
    struct Row {
        const char* text;
        int code;
    } rows[] = {{"", QX_E_INVALID_ARGUMENT}, {"not a scan option", QX_E_OPTION_PREPARED},
                {"0000000000000020\r\nname", QX_E_OPTION_PREPARED}};
    for (const Row& row : rows) {
        int code = 0;
        std::string text = row.text;
        EXPECT_EQ(kvqx_hf_importScanOptionFromString(&code, text.data()), nullptr) << row.text;
        EXPECT_EQ(code, row.code) << row.text;
    }
}

TEST_F(ScanOptionApi, FilterByIndexAndType)
{
    tagQxData* option = NewOption();
    AddEveryKind(option);
    int code = 0;
    tagQxData* third = kvqx_hf_getFilterByIndex(&code, option, 2);
    ASSERT_NE(third, nullptr);
    // The type is not the position plus one: the filter at index 2 has type 4.
    EXPECT_EQ(kvqx_hf_getFilterType(&code, third), 4u);
    EXPECT_EQ(code, 0);
    // The last valid index is 5, so 6 is the first one past the end.
    EXPECT_EQ(kvqx_hf_getFilterByIndex(&code, option, 6), nullptr);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    code = 0;
    // Buffer and type start with other values, so the empty name and the 0 below prove that the
    // call wrote them.
    char buffer[8] = "xxxxxxx";
    uint32_t type = 9;
    // Unlike the lookup above, this call reports a bad index by its results alone. Code must stay
    // 0, since a release keeps a negative one and the last check would see it.
    EXPECT_EQ(kvqx_hf_getFilterUtf8NameByIndex(&code, option, 6, buffer, 8, &type), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(type, 0u);
    kvqx_hf_freeScanOption(&code, option);  // frees the record handed out too
    EXPECT_EQ(code, 0);
}

// A filter record belongs to one scan option: a second one would free it
// again.
TEST_F(ScanOptionApi, AFilterHasOneOwner)
{
    tagQxData* a = NewOption("a");
    tagQxData* b = NewOption("b");
    int code = 0;
    tagQxData* size = kvqx_hf_composeSizeFilter(&code, "UTF-8", "size", 0, "ALLON", 0, 1, 0);
    Add(a, size);
    kvqx_hf_addFiltertoScanOption(&code, a, size);  // again to its own: nothing changes
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kvqx_hf_getFilterNo(&code, a), 1u);

    kvqx_hf_addFiltertoScanOption(&code, b, size);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    code = 0;
    // The same refusal must hold for a record fetched by index, not just for the pointer the
    // compose call gave.
    tagQxData* handedOut = kvqx_hf_getFilterByIndex(&code, a, 0);
    ASSERT_NE(handedOut, nullptr);
    kvqx_hf_addFiltertoScanOption(&code, b, handedOut);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    code = 0;
    kvqx_hf_addFiltertoScanOption(&code, a, handedOut);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kvqx_hf_getFilterNo(&code, b), 0u);
    kvqx_hf_freeScanOption(&code, b);
    kvqx_hf_freeScanOption(&code, a);  // the leak checker and ASan see a double or missing free
    EXPECT_EQ(code, 0);
}

TEST_F(ScanOptionApi, DumpToAFile)
{
    tagQxData* option = NewOption();
    AddEveryKind(option);
    const std::string path = home + "/dump.txt";
    int code = 0;
    kvqx_hf_dumpScanOption(&code, option, 0, const_cast<char*>(path.c_str()));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(qxtest_ReadFile(path), Save(option));
    // An unknown kind of output without a path is refused as an argument error.
    kvqx_hf_dumpScanOption(&code, option, 7, nullptr);
    EXPECT_EQ(code, QX_E_INVALID_ARGUMENT);
    code = 0;
    const std::string missing = home + "/no/such/dump.txt";
    kvqx_hf_dumpScanOption(&code, option, 0, const_cast<char*>(missing.c_str()));
    // The folder does not exist. Just the sign is pinned here, not a particular error.
    EXPECT_LT(code, 0);
    code = 0;
    kvqx_hf_freeScanOption(&code, option);
}

// The names are cut after the last whole character that fits, as Python's
// decoder with "ignore" leaves them.
TEST_F(ScanOptionApi, NameCutsKeepWholeCharacters)
{
    if (!qxtest_HaveTool("python3"))
        GTEST_SKIP() << "python3 is not installed";
    // Characters of one to four bytes, 17 bytes in all, so the sizes from 1 to 18 cut at every
    // place, up to the one where the whole name and its NUL fit.
    const std::string name = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xF0\x9F\x98\x80\xC3\xA9";
    tagQxData* option = NewOption(name.c_str(), "UTF-8");
    int code = 0;
    Add(option, kvqx_hf_composeSizeFilter(&code, "UTF-8", name.c_str(), 0, "ALLON", 0, 1, 0));
    // Hex keeps the name's bytes out of the command line and makes the two outputs comparable as
    // plain text.
    std::string hex;
    for (unsigned char c : name) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    const std::string script = "import sys\nn = bytes.fromhex('" + hex +
                               "').decode()\nfor s in range(1, len(n.encode()) + 2):\n"
                               "    sys.stdout.write(n.encode()[:s-1].decode('utf-8', 'ignore').encode().hex() + "
                               "'\\n')\n";
    const std::string want = qxtest_Run("python3 -c " + qxtest_Quote(script));
    std::string got;
    for (size_t size = 1; size <= name.size() + 1; ++size) {
        // The second call writes from offset 2, so it needs size + 2 bytes. It overwrites the
        // first result, of which the length alone is compared. With size 5 there is room for four
        // bytes, but the third character needs three and just one is left, so three bytes remain.
        std::vector<char> buffer(size + 4, 'x');
        uint32_t type = 0;
        const int n = kvqx_hf_getFilterUtf8NameByIndex(&code, option, 0, buffer.data(), static_cast<int>(size), &type);
        const int m = kvqx_hf_getScanOptionUtf8Name(&code, option, buffer.data() + 2, static_cast<int>(size));
        EXPECT_EQ(n, m) << size;
        EXPECT_EQ(buffer[2 + static_cast<size_t>(m)], '\0') << size;
        for (int i = 0; i < m; ++i) {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(buffer[2 + static_cast<size_t>(i)]));
            got += two;
        }
        // One line per size, also when the name is empty, keeps the lines in step with the
        // script's.
        got += '\n';
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, want);
    kvqx_hf_freeScanOption(&code, option);
}

}  // namespace
