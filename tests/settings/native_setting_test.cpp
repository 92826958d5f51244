/*
 * Checks the conversion of filter records into folder trees and back. A record is composed,
 * written into a tagQxSFolder and rendered as text, which is compared with fixed lines or with the
 * text of the same record after a trip through a saved ini file. Folders built by hand supply
 * input the writers do not produce, nearly full ones make adds fail, and allocation sweeps make
 * memory fail. On top of that, a filter option holder is filled from a folder, and CQxSScanOption
 * gathers its filters into one root. Records are freed by the function of their own kind, folders
 * and roots mostly through the unique_ptr aliases.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filetype/FileTypeTable.h"
#include "int_common/src/QxError.h"
#include "int_common/src/c_ini_2_reg.h"
#include "int_common/src/c_reg_2_ini.h"
#include "int_common/src/qxreg.h"
#include "platform/qxdebug/qxDebug.h"
#include "settings/qx_fs_FilterHolder.h"
#include "options/OptionTable.h"
#include "settings/qx_fs_NativeSetting.h"
#include "scanoption/qx_fs_ScanOption.h"
#include "settings/qx_fs_Synonym.h"
#include "support/fs_alloc_fault.h"
#include "support/qx_tool.h"
#include "support/scanopt_support.h"

namespace {

// Laid out in little-endian memory, these fields are the bytes 00 to 0f in rising order, so a
// swapped byte shows at once in the expected texts.
const tagQxUuidStruc kId = {0x03020100, 0x0504, 0x0706, {8, 9, 10, 11, 12, 13, 14, 15}};
const char* const kWeek = "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMNOP";

// One line per node, in child order (continuations included), folders
// indented below their name.
void render(const tagQxSFolder* folder, const std::string& indent, std::string& out)
{
    char buf[64];
    // Children that do not fit into a folder's slots sit in the parts chained through next.
    // Walking the chain makes the text the same however the children are spread.
    for (const tagQxSFolder* part = folder; part; part = part->next)
        for (const void* node : part->child) {
            // The loop also visits free slots, so qxreg_Tag gets a null pointer for them; whatever
            // is not one of the four tags adds no text.
            switch (qxreg_Tag(node)) {
            case QXREG_TAG_FOLDER: {
                auto* f = static_cast<const tagQxSFolder*>(node);
                out += indent + f->name + "/\n";
                render(f, indent + "  ", out);
                break;
            }
            case QXREG_TAG_DWORD: {
                auto* d = static_cast<const tagQxSDword*>(node);
                // Numbers are printed in hex without a prefix, so 1000 appears as 3e8 in the
                // expected texts.
                std::snprintf(buf, sizeof buf, "%x", d->value);
                out += indent + d->name + "=" + buf + "\n";
                break;
            }
            case QXREG_TAG_STRING: {
                auto* s = static_cast<const tagQxSString*>(node);
                // Nothing is escaped here. A backslash before a quote in the output, as in the
                // synonym of ContentLayout, was already in the node's text.
                out += indent + s->name + "=\"" + s->text + "\"\n";
                break;
            }
            case QXREG_TAG_BINARY: {
                // The name of a binary node is left out; "#" and the bytes, two digits each, stand
                // for it.
                out += indent + "#";
                for (uint8_t b : static_cast<const tagQxSBinary*>(node)->bytes) {
                    std::snprintf(buf, sizeof buf, "%02x", b);
                    out += buf;
                }
                out += "\n";
                break;
            }
            default:
                break;
            }
        }
}

std::string render(const tagQxSFolder* folder)
{
    std::string out;
    render(folder, "", out);
    return out;
}

struct FolderDeleter {
    void operator()(tagQxSFolder* f) const { qxreg_DeleteFolder(f); }
};
using Folder = std::unique_ptr<tagQxSFolder, FolderDeleter>;

struct RootDeleter {
    void operator()(tagQxSRoot* r) const { qxreg_DestroyRoot(r); }
};
using Root = std::unique_ptr<tagQxSRoot, RootDeleter>;

struct HolderDeleter {
    void operator()(tagQxSFilterOption* h) const
    {
        // Two steps, because releasing clears what the holder owns but not the holder itself,
        // which may also live on the stack. The block must come from malloc or calloc to suit the
        // free.
        qx_fs_ReleaseFilterOption(h);
        std::free(h);
    }
};
using Holder = std::unique_ptr<tagQxSFilterOption, HolderDeleter>;

Holder contentHolder(const std::vector<std::string>& expressions, const char* separator)
{
    std::vector<tagQxExpParm> list;
    // The list borrows the strings, so expressions must stay alive until the compose call is done;
    // the record does not need them afterwards. Each entry is case-insensitive, enabled, uses
    // synonyms and has weight 2, as ContentLayout reads back.
    for (const std::string& e : expressions)
        list.push_back({0, 1, 1, 2, const_cast<char*>(e.c_str())});
    tagQxExpVecParm parm{static_cast<int32_t>(list.size()), list.data()};
    return Holder(qx_fs_ComposeContentFilterOption("utf-8", "content", 0x80000005, "X-Spam\tX-Other", 3, separator,
                                                   &parm, 4, 2, 3, 1));
}

// A filter's folder as the writer gives it, and its text after a trip
// through the ini text: written into a root, saved, read back.
struct Written {
    Root root;
    // Points into the tree of root and is valid as long as that root is. Null when the folder was
    // not found after reading.
    tagQxSFolder* folder = nullptr;
};

Written throughIni(tagQxSFolder* folder, const std::string& path)
{
    Root root(qxreg_CreateRoot());
    // From here the local root owns the folder and destroys it on return. A caller that needs the
    // folder's contents has to take them before the call.
    EXPECT_TRUE(qxreg_AddToProductFolder(root.get(), folder));
    // Removes what an earlier run may have left, so the text read below can come only from this
    // save.
    std::remove(path.c_str());
    // The constructor does the saving; GetResult just tells how it went.
    c_reg_2_ini save(root.get(), path.c_str(), "; test", 0);
    EXPECT_EQ(save.GetResult(), QxIniSave::Saved);
    c_ini_2_reg read(path.c_str());
    Written w;
    w.root.reset(read.root);
    // The tree now belongs to w. Clearing the reader's pointer leaves it a single owner when read
    // goes out of scope.
    read.root = nullptr;
    // folder->name can still be read, since the first root lives until the return. A missing root,
    // top folder or name gives null, which the caller has to check.
    w.folder = w.root && w.root->topFolder ? qxreg_FindFolder(w.root->topFolder, folder->name) : nullptr;
    return w;
}

TEST(NativeSetting, GuidText)
{
    EXPECT_STREQ(qx_fs_GuidToHexText(&kId).data, "00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f");
    tagQxUuidStruc high{};
    std::memset(&high, 0xAB, sizeof high);
    cString text = qx_fs_GuidToHexText(&high);
    // Sixteen bytes of two digits and fifteen commas between them: 32 + 15 = 47. The bytes 0xAB
    // would come out longer if they were sign-extended before printing.
    EXPECT_EQ(text.length, 47);
    EXPECT_EQ(std::string(text.data, 6), "ab,ab,");
}

TEST(NativeSetting, SizeAndSpamLayout)
{
    tagQxSSizeFilter* size = qx_fs_ComposeSizeFilterStruc(kId, 1, kWeek, 2, 1000, 10);
    tagQxSSpamFilter* spam = qx_fs_ComposeSpamFilterStruc(kId, QxSpamDB_ProvidedContentScan, nullptr);
    ASSERT_TRUE(size && spam);
    Folder a(qxreg_NewFolder("SIZE FILTER_00000")), b(qxreg_NewFolder("SPAM FILTER_00001"));
    ASSERT_TRUE(qx_fs_WriteSizeFilterStruc(a.get(), size));
    ASSERT_TRUE(qx_fs_WriteSpamFilterStruc(b.get(), spam));
    const std::string basic = "  strSignature=\"Qdrx\"\n  eFilterType=%d\n  #000102030405060708090a0b0c0d0e0f\n";
    // Fills the filter kind into the three lines that both records share, 4 for size and 6 for
    // spam. It works on a copy, so basic keeps its placeholder for the second call.
    auto withKind = [&](int kind) {
        std::string s = basic;
        s.replace(s.find("%d"), 2, std::to_string(kind));
        return "fBasicInfo/\n" + s;
    };
    // The composed values reappear in hex: threshold 1000 as 3e8 and strip value 10 as a.
    EXPECT_EQ(render(a.get()), withKind(4) + "eSizeOptions=1\nstrTimeRestriction=\"" + kWeek +
                                   "\"\nfSizeThreshold/\n  bEnableThreshold=1\n  eCompare=2\n  uiThreshold=3e8\n"
                                   "bStripWhenTrigger=a\n");
    EXPECT_EQ(render(b.get()),
              withKind(6) + "bEnableKorvelProvided=1\nbEnableContentScan=1\nstrImportPath=\"\"\n");
    // Null records are refused.
    EXPECT_FALSE(qx_fs_WriteSizeFilterStruc(a.get(), nullptr));
    EXPECT_FALSE(qx_fs_WriteContentFilterStruc(a.get(), nullptr));
    qx_fs_FreeSizeFilterStruc(size);
    qx_fs_FreeSpamFilterStruc(spam);
}

TEST(NativeSetting, ContentLayout)
{
    Holder h = contentHolder({"car"}, ";,");
    ASSERT_TRUE(h);
    ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "car", "auto\tva\"n"));
    auto* record = static_cast<tagQxSContentFilter*>(h->pFilterStruc);
    Folder f(qxreg_NewFolder("CONTENT FILTER_00000"));
    ASSERT_TRUE(qx_fs_WriteContentFilterStruc(f.get(), record));
    std::string text = render(f.get());
    // The exported fields start with "From", ahead of the two custom names that contentHolder
    // passes as one tab-separated text. Each name gets its own vec_ folder, numbered from 000.
    const std::string head =
        "fLexAnalysis/\n"
        "  uiSearchThreshold=3\n"
        "  f_vecExpression/\n"
        "    f_exp_000/\n"
        "      bEnable=1\n"
        "      bCaseSensitive=0\n"
        "      bEnableSynonym=1\n"
        "      op_wtrExpression=\"car\"\n"
        "      uiWeight=2\n"
        "  uiNearness=4\n"
        "  uiOccurrence=2\n"
        "  wtrSeparator=\";,\"\n"
        "  fScanPart/\n"
        "    bScanHeader=1\n"
        "    bScanBody=1\n"
        "    bScanAttachment=1\n"
        "    bScanAttachHeadInfo=1\n"
        "    f_map_strExportedFields/\n"
        "      vec_000/\n"
        "        szVecName=\"From\"\n"
        "        bEnableVecName=1\n"
        "      vec_001/\n"
        "        szVecName=\"X-Spam\"\n"
        "        bEnableVecName=1\n"
        "      vec_002/\n"
        "        szVecName=\"X-Other\"\n"
        "        bEnableVecName=1\n"
        "    f_map_strAttachFields/\n";
    // The tab-separated synonyms become sz_000 and sz_001, and the quote in the second one is
    // stored with a backslash in front of it.
    const std::string tail =
        "  f_map_wtrSynonyms/\n"
        "    vec_000/\n"
        "      szVecName=\"car\"\n"
        "      bEnableVecName=1\n"
        "      sz_000=\"auto\"\n"
        "      sz_001=\"va\\\"n\"\n"
        "bStripWhenTrigger=1\n";
    // The head is searched for because other nodes precede it. What stands between head and tail,
    // the contents of f_map_strAttachFields, is not compared.
    const size_t at = text.find("fLexAnalysis/");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(text.substr(at, head.size()), head);
    // Without this check the subtraction below would wrap for a text shorter than the tail.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// A record of every folder kind, written, taken through the ini text, read
// back and written again, gives the same folder.
struct KindCase {
    const char* name;
    // The record types share no common handling, so they pass as void pointers. All four functions
    // of a case must work on the same type, which kindCase ensures through its T.
    std::function<void*()> make;
    std::function<bool(tagQxSFolder*, const void*)> write;
    std::function<void*(const tagQxSFolder*)> read;
    std::function<void(void*)> release;
};

// Callers name T explicitly: a lambda does not let it be deduced, and it picks the folder overload
// among the composing functions of the same name. The wrappers cast back to the type the record
// was made with.
template <typename T>
KindCase kindCase(const char* name, std::function<T*()> make, bool (*write)(tagQxSFolder*, const T*),
                  T* (*read)(const tagQxSFolder*), bool (*release)(T*))
{
    return {name, [make] { return static_cast<void*>(make()); },
            [write](tagQxSFolder* f, const void* r) { return write(f, static_cast<const T*>(r)); },
            [read](const tagQxSFolder* f) { return static_cast<void*>(read(f)); },
            [release](void* r) { release(static_cast<T*>(r)); }};
}

std::vector<std::string> manyExpressions()
{
    std::vector<std::string> list;
    // Indices run to 1000, beyond the three digits of names like f_exp_000. As plain text
    // f_exp_1000 would sort before f_exp_101, so the order must follow the number. At ten slots a
    // folder, 1001 children also need 100 continuation folders.
    for (int i = 0; i < 1001; ++i)
        list.push_back("word" + std::to_string(i));
    return list;
}

TEST(NativeSetting, EveryKindComesBackThroughTheIniText)
{
    // Static, so that the lambda below can use the array without capturing it.
    static const int kTypes[] = {1, 4};
    std::vector<Holder> keep;
    auto content = [&keep](std::vector<std::string> expressions) {
        // The expressions are captured by value, because the parameter is gone by the time the
        // loop calls the maker. On failure the early return leaves the clean-up to the holder's
        // deleter.
        return [&keep, expressions]() -> tagQxSContentFilter* {
            Holder h = contentHolder(expressions, " ,;");
            if (!h || !qx_fs_AddSynonymToContentFilterOption(h.get(), "car", "auto\tvan"))
                return nullptr;
            // The record leaves its holder for the test.
            auto* record = static_cast<tagQxSContentFilter*>(h->pFilterStruc);
            // The holder is taken apart by hand, since its deleter would release the record too.
            // The two texts are freed singly, and h.release() hands over the block without running
            // the deleter.
            h->pFilterStruc = nullptr;
            std::free(h->strFilterName);
            std::free(h->strCharset);
            std::free(h.release());
            return record;
        };
    };
    const KindCase cases[] = {
        kindCase<tagQxSSizeFilter>(
            "size", [] { return qx_fs_ComposeSizeFilterStruc(kId, 2, kWeek, 1, 77, -1); }, qx_fs_WriteSizeFilterStruc,
            qx_fs_ComposeSizeFilterStruc, qx_fs_FreeSizeFilterStruc),
        kindCase<tagQxSSpamFilter>(
            "spam", [] { return qx_fs_ComposeSpamFilterStruc(kId, QxSpamDB_Provided, nullptr); },
            qx_fs_WriteSpamFilterStruc, qx_fs_ComposeSpamFilterStruc, qx_fs_FreeSpamFilterStruc),
        kindCase<tagQxSRivazidiFilter>(
            "standard",
            [] { return qx_fs_ComposeRivazidiFilterStruc(kId, 1, 3, 9, 0, "s\tt", 1, 1, "b", 1, 0, "f", 0); },
            qx_fs_WriteRivazidiFilterStruc, qx_fs_ComposeRivazidiFilterStruc, qx_fs_FreeRivazidiFilterStruc),
        kindCase<tagQxSAttachmentFilter>(
            "by type", [] { return qx_fs_ComposeAttachmentFilterStruc(kId, 2, 1, kTypes, 2, 1, "a\tb", 0); },
            qx_fs_WriteAttachmentFilterStruc, qx_fs_ComposeAttachmentFilterStruc, qx_fs_FreeAttachmentFilterStruc),
        kindCase<tagQxSAttachmentFilter>(
            "by extension",
            [] { return qx_fs_ComposeAttachmentFilterStruc(kId, 3, 1, "doc\txls", 2, "pdf\tzip", 0, "a", 1); },
            qx_fs_WriteAttachmentFilterStruc, qx_fs_ComposeAttachmentFilterStruc, qx_fs_FreeAttachmentFilterStruc),
        kindCase<tagQxSContentFilter>("content", content({"a .AND. b", "\"c d\""}), qx_fs_WriteContentFilterStruc,
                                      qx_fs_ComposeContentFilterStruc, qx_fs_FreeContentFilterStruc),
        kindCase<tagQxSContentFilter>("1001 expressions", content(manyExpressions()), qx_fs_WriteContentFilterStruc,
                                      qx_fs_ComposeContentFilterStruc, qx_fs_FreeContentFilterStruc),
    };
    std::string dir = qxtest_ScratchDir("native-kinds");
    for (const KindCase& c : cases) {
        SCOPED_TRACE(c.name);
        void* record = c.make();
        ASSERT_NE(record, nullptr);
        tagQxSFolder* folder = qxreg_NewFolder("F_00000");
        ASSERT_TRUE(c.write(folder, record));
        // Rendered now because throughIni passes the folder to a root that is destroyed before it
        // returns.
        const std::string first = render(folder);
        Written back = throughIni(folder, dir + "/" + c.name + ".ini");
        ASSERT_NE(back.folder, nullptr);
        void* again = c.read(back.folder);
        ASSERT_NE(again, nullptr);
        Folder second(qxreg_NewFolder("F_00000"));
        ASSERT_TRUE(c.write(second.get(), again));
        // Records hold pointers and cannot be compared byte by byte, so their written forms are
        // compared. A field that the writer leaves out is not covered by this line.
        EXPECT_EQ(render(second.get()), first);
        // The folder's own id goes into the record.
        EXPECT_EQ(std::memcmp(&static_cast<tagQxSBasicInfo*>(again)->eUUID,
                              &static_cast<tagQxSBasicInfo*>(record)->eUUID, 16),
                  0);
        // The extra checks are chosen by the case's name, so a case has to be renamed in both
        // places.
        if (std::string(c.name) == "1001 expressions") {
            auto* r = static_cast<tagQxSContentFilter*>(again);
            ASSERT_EQ(r->fLexAnalysis.f_vecExpression.count, 1001);
            EXPECT_STREQ(r->fLexAnalysis.f_vecExpression.entries[999].op_wtrExpression, "word999");
            EXPECT_STREQ(r->fLexAnalysis.f_vecExpression.entries[1000].op_wtrExpression, "word1000");
            EXPECT_STREQ(r->fLexAnalysis.wtrSeparator, " ,;");
            auto* original = static_cast<tagQxSContentFilter*>(record);
            ASSERT_EQ(r->fLexAnalysis.f_map_wtrSynonyms.count, 1);
            // The folder lists just the word and its synonyms, so the reader has to build the
            // combined expression again and must arrive at the same text.
            EXPECT_STREQ(r->fLexAnalysis.f_map_wtrSynonyms.entries[0]->szSynonymExpression,
                         original->fLexAnalysis.f_map_wtrSynonyms.entries[0]->szSynonymExpression);
            // The trees are not part of the folder either; the reader parses the expressions anew.
            EXPECT_NE(r->pExpTreeSet, nullptr);
        }
        if (std::string(c.name) == "by type") {
            auto* r = static_cast<tagQxSAttachmentFilter*>(again);
            const tagQxSNameEntry& names = r->fDataTypeConfig.vec_strSubformat;
            const tagQxSTypeEntry& ids = r->fDataTypeConfig.vec_uiSubformatId;
            ASSERT_GT(names.count, 0);
            ASSERT_EQ(ids.count, names.count);
            // Names and ids run in parallel: item i of one belongs to item i of the other.
            for (int32_t i = 0; i < names.count; ++i)
                EXPECT_EQ(ids.items[i], static_cast<uint32_t>(GetFileTypeIdByName(names.items[i])));
            // This case was composed without a list for data in OLE, and the entry comes back
            // without a name. The next case passes "pdf" and "zip" and gets both back in order.
            EXPECT_EQ(r->fDataTypeConfig.vec_strSubformat_inOLE.szVecName, nullptr);
        }
        if (std::string(c.name) == "by extension") {
            auto* r = static_cast<tagQxSAttachmentFilter*>(again);
            EXPECT_EQ(r->fDataTypeConfig.eApply2Data_inOLE, 2u);
            ASSERT_EQ(r->fDataTypeConfig.vec_strSubformat_inOLE.count, 2);
            EXPECT_STREQ(r->fDataTypeConfig.vec_strSubformat_inOLE.items[1], "zip");
            EXPECT_EQ(r->fDataTypeConfig.vec_uiSubformatId_inOLE.items[1],
                      static_cast<uint32_t>(GetFileTypeIdByName("zip")));
        }
        c.release(again);
        c.release(record);
    }
}

// Filter folders made by hand, for what the writer never produces.
struct Built {
    Folder folder{qxreg_NewFolder("F")};
    tagQxSFolder* lex = nullptr;
    tagQxSFolder* expressions = nullptr;

    explicit Built(uint32_t kind, bool withLex = true)
    {
        tagQxSFolder* basic = qxreg_AddFolder(folder.get(), "fBasicInfo");
        // qxreg_AddDword reads its text as hex, as "a" giving 10 shows below. The decimal text is
        // therefore right for kinds 0 to 9.
        qxreg_AddDword(basic, "eFilterType", std::to_string(kind).c_str());
        // The id is recognised by its node type, whatever its name, and may be short. The bytes 1,
        // 2, 3 fill the low part of data1 and the rest stays zero, which gives the 0x030201
        // checked below.
        qxreg_AddBinary(basic, "whatever", "1,2,3");
        if (withLex) {
            lex = qxreg_AddFolder(folder.get(), "fLexAnalysis");
            expressions = qxreg_AddFolder(lex, "f_vecExpression");
        }
    }
    // Needs a Built made with withLex, as expressions is null otherwise. Just the enable flag and
    // the text are added, so the reader has to cope without the other nodes.
    void expression(const char* name, const char* text)
    {
        tagQxSFolder* e = qxreg_AddFolder(expressions, name);
        qxreg_AddDword(e, "bEnable", "1");
        qxreg_AddString(e, "op_wtrExpression", text);
    }
};

TEST(NativeSetting, ContentReaderRules)
{
    {
        // Threshold 0 is a valid content filter; separators come back normalised.
        Built b(1);
        // Comma, blank, comma is sorted and loses its repeat: three characters become the two
        // checked below.
        qxreg_AddString(b.lex, "wtrSeparator", ", ,");
        qxreg_AddDword(b.lex, "uiSearchThreshold", "0");
        qxreg_AddDword(b.folder.get(), "bStripWhenTrigger", "a");
        // Added in reverse to show the order of reading. Numbered names go by value, so f_exp_2
        // comes before f_exp_010 although it sorts behind it as text; a name without a number
        // comes last.
        b.expression("zzz", "third");
        b.expression("f_exp_010", "second");
        b.expression("f_exp_2", "first");
        qxreg_AddFolder(b.folder.get(), "fUnknown");
        tagQxSContentFilter* r = qx_fs_ComposeContentFilterStruc(b.folder.get());
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->fLexAnalysis.wtrSeparator, " ,");
        EXPECT_EQ(r->bStripWhenTrigger, 10u);
        EXPECT_EQ(r->fBasicInfo.eUUID.data1, 0x030201u);
        // A node that the folder lacks is not filled with a default: the signature stays null, and
        // users of such a record must expect that.
        EXPECT_EQ(r->fBasicInfo.strSignature, nullptr);
        ASSERT_EQ(r->fLexAnalysis.f_vecExpression.count, 3);
        EXPECT_STREQ(r->fLexAnalysis.f_vecExpression.entries[0].op_wtrExpression, "first");
        EXPECT_STREQ(r->fLexAnalysis.f_vecExpression.entries[1].op_wtrExpression, "second");
        EXPECT_STREQ(r->fLexAnalysis.f_vecExpression.entries[2].op_wtrExpression, "third");
        EXPECT_TRUE(qx_fs_FreeContentFilterStruc(r));
    }
    {
        // Without separator a content filter cannot be read; a standard one can.
        Built b(1);
        EXPECT_EQ(qx_fs_ComposeContentFilterStruc(b.folder.get()), nullptr);
        Built s(3, false);
        tagQxSFolder* subject = qxreg_AddFolder(s.folder.get(), "fSubjectAnalysis");
        qxreg_AddDword(subject, "uiSearchThreshold", "1");
        tagQxSRivazidiFilter* r = qx_fs_ComposeRivazidiFilterStruc(s.folder.get());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->fSubjectAnalysis.uiSearchThreshold, 1u);
        EXPECT_EQ(r->fSubjectAnalysis.wtrSeparator, nullptr);
        EXPECT_TRUE(qx_fs_FreeRivazidiFilterStruc(r));
        EXPECT_EQ(qx_fs_ComposeContentFilterStruc(nullptr), nullptr);
        // Here even fLexAnalysis is absent, and the content reader gives null again.
        Built none(1, false);
        EXPECT_EQ(qx_fs_ComposeContentFilterStruc(none.folder.get()), nullptr);
    }
    {
        // The stored kind is not trusted: the record is the reader's kind and
        // is released as such.
        Built b(7);
        qxreg_AddString(b.lex, "wtrSeparator", "");
        tagQxSContentFilter* r = qx_fs_ComposeContentFilterStruc(b.folder.get());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->fBasicInfo.eFilterType, 1u);
        EXPECT_TRUE(qx_fs_FreeContentFilterStruc(r));
    }
    {
        // An expression that does not parse fails the reader.
        Built b(1);
        qxreg_AddString(b.lex, "wtrSeparator", "");
        // The operator has nothing on its right. The reader gives null for the whole record
        // instead of dropping the one expression.
        b.expression("f_exp_000", "a .AND.");
        EXPECT_EQ(qx_fs_ComposeContentFilterStruc(b.folder.get()), nullptr);
    }
}

TEST(NativeSetting, NameEntriesAndSynonyms)
{
    Folder f(qxreg_NewFolder("vec_000"));
    // The items are added out of order on purpose. By number 999 comes before 1000, although
    // "sz_1000" sorts first as text, and "other" goes to the end because it has no number.
    qxreg_AddString(f.get(), "sz_1000", "late");
    qxreg_AddString(f.get(), "szVecName", "say \"hi\"");
    qxreg_AddString(f.get(), "sz_999", "early");
    qxreg_AddDword(f.get(), "bEnableVecName", "1");
    qxreg_AddString(f.get(), "other", "last");
    tagQxSSynonymEntry entry{};
    ASSERT_TRUE(qx_fs_ReadSynonymEntry(entry, f.get()));
    ASSERT_EQ(entry.count, 3);
    EXPECT_STREQ(entry.items[0], "early");
    EXPECT_STREQ(entry.items[1], "late");
    EXPECT_STREQ(entry.items[2], "last");
    // The word is escaped as the synonym store escapes it.
    EXPECT_STREQ(entry.szSynonymExpression, "(\"say \\\"hi\\\"\"|\"early\"|\"late\"|\"last\")");
    EXPECT_EQ(entry.uiSynonymExpressionLength, std::strlen(entry.szSynonymExpression));
    // The entry is on the stack, so its parts are freed one at a time: the name, the items, their
    // array and the expression.
    std::free(entry.szVecName);
    for (int32_t i = 0; i < entry.count; ++i)
        std::free(entry.items[i]);
    std::free(entry.items);
    std::free(entry.szSynonymExpression);

    Folder lonely(qxreg_NewFolder("vec_001"));
    qxreg_AddString(lonely.get(), "szVecName", "word");
    tagQxSSynonymEntry bare{};
    ASSERT_TRUE(qx_fs_ReadSynonymEntry(bare, lonely.get()));
    // A word without synonyms has no alternatives to join, so there is no expression and no item
    // array. The call still succeeds, and users must accept the null pointers.
    EXPECT_EQ(bare.szSynonymExpression, nullptr);
    EXPECT_EQ(bare.uiSynonymExpressionLength, 0u);
    EXPECT_EQ(bare.items, nullptr);
    std::free(bare.szVecName);
}

// A folder whose ten slots and 10000 continuation folders are all taken but
// for the last freeSlots slots; made directly, since adding one by one walks
// the whole chain each time.
Folder nearlyFull(int freeSlots)
{
    Folder f(qxreg_NewFolder("SIZE FILTER_00000"));
    tagQxSFolder* part = f.get();
    // Round 0 fills the folder itself and the later rounds the continuations, hence "<=".
    for (int n = 0; n <= QXREG_MAX_CONTINUATIONS; ++n) {
        if (n > 0) {
            part->next = qxreg_NewFolder(".");
            part = part->next;
        }
        // The free slots are those at the end of the last part, so freeSlots must lie between 0
        // and QXREG_SLOTS. With 4 free of 10, the last part gets 6 nodes.
        const int used = n == QXREG_MAX_CONTINUATIONS ? QXREG_SLOTS - freeSlots : QXREG_SLOTS;
        for (int i = 0; i < used; ++i) {
            // The node and its name are allocated singly, since the folder takes them over and
            // qxreg_DeleteFolder releases them with it.
            auto* d = static_cast<tagQxSDword*>(std::malloc(sizeof(tagQxSDword)));
            d->tag = QXREG_TAG_DWORD;
            d->name = strdup("x");
            d->value = 1;
            part->child[i] = d;
        }
    }
    return f;
}

TEST(NativeSetting, RefusedAddsFailTheWriter)
{
    // The size writer adds five children: with fewer slots left it fails.
    tagQxSSizeFilter* size = qx_fs_ComposeSizeFilterStruc(kId, 1, kWeek, 2, 1000, 0);
    ASSERT_NE(size, nullptr);
    for (int left = 0; left <= 5; ++left) {
        SCOPED_TRACE(left);
        Folder f = nearlyFull(left);
        // The five children are fBasicInfo, eSizeOptions, strTimeRestriction, fSizeThreshold and
        // bStripWhenTrigger. With 4 slots left the last add is refused, with 5 the record just
        // fits.
        EXPECT_EQ(qx_fs_WriteSizeFilterStruc(f.get(), size), left == 5);
        // The folder is full after a failure too: the writer does not take back the children it
        // had already added, so a caller must discard the folder.
        EXPECT_FALSE(qxreg_AddDword(f.get(), "y", "1"));
    }
    qx_fs_FreeSizeFilterStruc(size);
}

TEST(NativeSetting, FolderKind)
{
    // Zero stands for "no kind found", be it for a null folder or for one without a usable
    // fBasicInfo.
    EXPECT_EQ(qx_fs_GetFolderFilterType(nullptr), 0u);
    Folder f(qxreg_NewFolder("F"));
    EXPECT_EQ(qx_fs_GetFolderFilterType(f.get()), 0u);
    qxreg_AddDword(f.get(), "eFilterType", "4");  // not inside fBasicInfo
    tagQxSFolder* empty = qxreg_AddFolder(f.get(), "fBasicInfo");
    // A string does not count, even under the right name. This fBasicInfo has no number and is
    // passed over, so the search goes on to the next one.
    qxreg_AddString(empty, "eFilterType", "3");
    EXPECT_EQ(qx_fs_GetFolderFilterType(f.get()), 0u);
    // The first number of a later fBasicInfo, whatever its name.
    tagQxSFolder* basic = qxreg_AddFolder(f.get(), "fBasicInfo");
    qxreg_AddString(basic, "strSignature", "Qdrx");
    qxreg_AddDword(basic, "first", "2");
    qxreg_AddDword(basic, "eFilterType", "1");
    EXPECT_EQ(qx_fs_GetFolderFilterType(f.get()), 2u);
}

TEST(NativeSetting, HolderFromFolder)
{
    tagQxSSizeFilter* size = qx_fs_ComposeSizeFilterStruc(kId, 1, kWeek, 2, 1000, 0);
    Folder f(qxreg_NewFolder("SIZE FILTER_00000"));
    ASSERT_TRUE(qx_fs_WriteSizeFilterStruc(f.get(), size));
    qx_fs_FreeSizeFilterStruc(size);

    // Differs from the id in the folder, to show that the two are kept apart: the holder takes the
    // caller's id, while the record keeps the one it was written with.
    const tagQxUuidStruc other = {7, 7, 7, {7}};
    // Zeroed memory gives the holder null pointers to start from, and calloc suits the free in
    // HolderDeleter.
    Holder h(static_cast<tagQxSFilterOption*>(std::calloc(1, sizeof(tagQxSFilterOption))));
    ASSERT_TRUE(qx_fs_ComposeFilterOptionFromFolder(h.get(), f.get(), "name", "utf-8", &other));
    EXPECT_STREQ(h->strFilterName, "name");
    EXPECT_STREQ(h->strCharset, "utf-8");
    EXPECT_EQ(h->eOptionType, 1u);
    EXPECT_EQ(h->bFromFolder, 1u);
    EXPECT_EQ(std::memcmp(&h->fUUID, &other, 16), 0);
    // Attachment size with the threshold on needs the whole message.
    EXPECT_EQ(h->bNeedWholeMessage, 1);
    EXPECT_EQ(h->ullNeedSize, QX_FS_NEED_ALL);
    auto* record = static_cast<tagQxSSizeFilter*>(h->pFilterStruc);
    EXPECT_EQ(std::memcmp(&record->fBasicInfo.eUUID, &kId, 16), 0);

    // A kind without reader leaves nothing in the holder.
    Folder dlp(qxreg_NewFolder("X"));
    // Kind 9 has no reader, so the call fails after the folder was accepted. The holder must then
    // own nothing, as this one is on the stack and is not released.
    qxreg_AddDword(qxreg_AddFolder(dlp.get(), "fBasicInfo"), "eFilterType", "9");
    tagQxSFilterOption bare{};
    EXPECT_FALSE(qx_fs_ComposeFilterOptionFromFolder(&bare, dlp.get(), "n", "c", &other));
    EXPECT_EQ(bare.strFilterName, nullptr);
    EXPECT_EQ(bare.pFilterStruc, nullptr);
    // A null folder leaves the holder untouched.
    bare.eOptionType = 42;
    EXPECT_FALSE(qx_fs_ComposeFilterOptionFromFolder(&bare, nullptr, "n", "c", &other));
    EXPECT_EQ(bare.eOptionType, 42u);
}

TEST(NativeSetting, SpamFolderAndItsImport)
{
    Folder f(qxreg_NewFolder("SPAM FILTER_00000"));
    qxreg_AddDword(qxreg_AddFolder(f.get(), "fBasicInfo"), "eFilterType", "6");
    qxreg_AddDword(f.get(), "bEnableKorvelProvided", "1");
    qxreg_AddString(f.get(), "strImportPath", "/no/such/rule/file");
    // The maker's list: the path is not opened.
    tagQxSSpamFilter* r = qx_fs_ComposeSpamFilterStruc(f.get());
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->strImportPath, "/no/such/rule/file");
    qx_fs_FreeSpamFilterStruc(r);

    Folder g(qxreg_NewFolder("SPAM FILTER_00000"));
    qxreg_AddDword(qxreg_AddFolder(g.get(), "fBasicInfo"), "eFilterType", "6");
    // Without bEnableKorvelProvided the import path is opened, and the missing file makes the call
    // throw.
    qxreg_AddString(g.get(), "strImportPath", "/no/such/rule/file");
    // Debug output has to be on for the error line to be produced and captured.
    qxDebugSet(true, 80);
    qxDebugCaptureStart();
    tagQxSFilterOption holder{};
    try {
        qx_fs_ComposeFilterOptionFromFolder(&holder, g.get(), "n", "c", &kId);
        ADD_FAILURE() << "no error";
    } catch (const CQxError& err) {
        // The code has its top bit set and would be negative as a signed 32-bit number, so it is
        // compared unsigned.
        EXPECT_EQ(static_cast<uint32_t>(err.GetErrorCode()), 0x81D10018u);
    }
    // The exception leaves before the caller could release anything, so no name may remain in the
    // holder.
    EXPECT_EQ(holder.strFilterName, nullptr);
    bool logged = false;
    for (const QxDebugLine& line : qxDebugCaptureTake())
        logged = logged || (line.level == 20 && line.text.find("error: 81d10018") != std::string::npos);
    qxDebugCaptureStop();
    EXPECT_TRUE(logged);
}

TEST(NativeSetting, AllocationFailuresLeaveNothingBehind)
{
    static const int kTypes[] = {1, 4};
    Holder h = contentHolder({"a .AND. b", "c"}, ",;");
    ASSERT_TRUE(h);
    ASSERT_TRUE(qx_fs_AddSynonymToContentFilterOption(h.get(), "car", "auto\tvan"));
    Folder content(qxreg_NewFolder("C"));
    ASSERT_TRUE(qx_fs_WriteContentFilterStruc(content.get(), static_cast<tagQxSContentFilter*>(h->pFilterStruc)));
    tagQxSAttachmentFilter* att = qx_fs_ComposeAttachmentFilterStruc(kId, 3, 1, "doc\txls", 2, "pdf", 0, "a", 1);
    tagQxSAttachmentFilter* byType = qx_fs_ComposeAttachmentFilterStruc(kId, 2, 1, kTypes, 2, 1, "a\tb", 0);
    Folder attachment(qxreg_NewFolder("A")), typed(qxreg_NewFolder("T"));
    ASSERT_TRUE(qx_fs_WriteAttachmentFilterStruc(attachment.get(), att));
    ASSERT_TRUE(qx_fs_WriteAttachmentFilterStruc(typed.get(), byType));
    // The folders have their own copies of the values, so the records can go before the sweeps
    // read the folders.
    qx_fs_FreeAttachmentFilterStruc(att);
    qx_fs_FreeAttachmentFilterStruc(byType);

    int bad = 0;
    // The folder was written beforehand, so the failing allocations are those of the reader alone.
    // For each of them it has to give null and release what it had built.
    long calls = fs_alloc_fault::Sweep([&] { return qx_fs_ComposeContentFilterStruc(content.get()); },
                                       qx_fs_FreeContentFilterStruc, &bad);
    // A low count would mean that the sweep ended before it reached the nested lists.
    EXPECT_GT(calls, 10);
    EXPECT_EQ(bad, 0);
    for (const tagQxSFolder* folder : {attachment.get(), typed.get()}) {
        calls = fs_alloc_fault::Sweep([&] { return qx_fs_ComposeAttachmentFilterStruc(folder); },
                                      qx_fs_FreeAttachmentFilterStruc, &bad);
        EXPECT_GT(calls, 10);
        EXPECT_EQ(bad, 0);
    }
}

std::vector<std::string> errorLines()
{
    std::vector<std::string> out;
    // Taking the capture empties it, so a second call returns just the lines logged since the
    // first. Text from " #<" on is cut off; a line without that mark is kept whole.
    for (const QxDebugLine& line : qxDebugCaptureTake())
        if (line.level == 20)
            out.push_back(line.text.substr(0, line.text.find(" #<")));
    return out;
}

TEST(NativeSetting, ScanOptionTree)
{
    ASSERT_TRUE(InitOptionVariables());
    {
        // The inner block makes the option and its filters go before FreeOptionVariables runs.
        CQxSScanOption option("Inbound", "utf-8");
        tagQxSRoot* empty = option.GetNativeSetting();
        ASSERT_NE(empty, nullptr);
        // No filters is not an error: the root exists but has no top folder, and null is left to
        // mean failure.
        EXPECT_EQ(empty->topFolder, nullptr);
        qx_FreeSettingRoot(empty);

        tagQxSFilterOption* size = qx_fs_ComposeSizeFilterOption("utf-8", "size", 1, "MON:1-3", 1, 10, 0);
        tagQxSFilterOption* content = scanopt::Content({{"word"}});
        ASSERT_TRUE(size && content);
        // The option keeps the wrapped filters alive, so the raw pointers size and content stay
        // usable to the end of the block.
        ASSERT_TRUE(option.AddFilter(scanopt::Wrap(size)));
        ASSERT_TRUE(option.AddFilter(scanopt::Wrap(content)));
        tagQxSRoot* root = option.GetNativeSetting();
        ASSERT_NE(root, nullptr);
        ASSERT_NE(root->topFolder, nullptr);
        EXPECT_STREQ(root->topFolder->name, "Quendrix");
        // One folder per filter in list order, numbered from 0, as its writer fills it.
        auto* first = static_cast<tagQxSFolder*>(root->topFolder->child[0]);
        auto* second = static_cast<tagQxSFolder*>(root->topFolder->child[1]);
        ASSERT_TRUE(first && second);
        EXPECT_STREQ(first->name, "SIZE FILTER_00000");
        EXPECT_STREQ(second->name, "CONTENT FILTER_00001");
        EXPECT_EQ(root->topFolder->child[2], nullptr);
        // The expected texts come from the writers directly, which shows that the option adds
        // nothing of its own to the filter folders.
        Folder a(qxreg_NewFolder("a")), b(qxreg_NewFolder("b"));
        qx_fs_WriteSizeFilterStruc(a.get(), static_cast<tagQxSSizeFilter*>(size->pFilterStruc));
        qx_fs_WriteContentFilterStruc(b.get(), static_cast<tagQxSContentFilter*>(content->pFilterStruc));
        EXPECT_EQ(render(first), render(a.get()));
        EXPECT_EQ(render(second), render(b.get()));
        qx_FreeSettingRoot(root);

        // An option type that does not match its record is refused, not misread.
        qxDebugSet(true, 80);
        qxDebugCaptureStart();
        content->eOptionType = QX_FS_OPTION_SIZE;
        // The size filter ahead of it could be written, yet no partial tree is returned: one
        // refused filter fails the whole call.
        EXPECT_EQ(option.GetNativeSetting(), nullptr);
        // Put back at once, as the next call would otherwise stop at this filter and not get to
        // the DLP one.
        content->eOptionType = QX_FS_OPTION_CONTENT;
        EXPECT_EQ(errorLines(), std::vector<std::string>{"Cannot create size filter folder !!"});

        // A DLP filter has no folder form.
        tagQxSFilterOption* dlp = qx_fs_ComposeDLPFilter2Option("utf-8", "dlp", 0x1F, "", 2, "t", 0);
        ASSERT_NE(dlp, nullptr);
        ASSERT_TRUE(option.AddFilter(scanopt::Wrap(dlp)));
        // The two filters in front are valid again, so the single error line below comes from the
        // third.
        EXPECT_EQ(option.GetNativeSetting(), nullptr);
        EXPECT_EQ(errorLines(), std::vector<std::string>{"invalid filter option type: 8 !!"});
        qxDebugCaptureStop();
    }
    FreeOptionVariables();
}

}  // namespace
