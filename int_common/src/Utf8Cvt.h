// Charset conversion to and from UTF-8 through ICU, loaded at run time, and
// the UTF-8 test of byte strings.
#pragma once

#include <cstdint>

#include <unicode/uclean.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "int_common/src/CharsetAlias.h"
#include "int_common/src/DynamicLoadLibrary.h"
#include "int_common/src/conv_icu.h"
#include "int_common/src/qxString.h"

// Case mapping applied by the conversions.
enum : uint32_t {
    QX_CASE_NONE = 0,
    QX_CASE_UPPER = 1,
    QX_CASE_LOWER = 2,
};

// Results of CUtf8Converter::LoadIcu; success is 0.
enum : int {
    QX_ICU_LOAD_FAILED = static_cast<int>(0x81D11B00u),
    QX_ICU_ALREADY_LOADED = static_cast<int>(0x81D11B01u),
    QX_ICU_ENTRY_MISSING = static_cast<int>(0x81D11B02u),
};

class CUtf8Converter {
public:
    // One pair of ICU converters: the charset's and UTF-8's.
    class CICUConv {
    public:
        // The process-wide ICU entry points of conversion and case mapping.
        struct TFuncPtr : IcuConversionEntries {
            DynamicLoadLibrary* lib;
            decltype(&::u_init) u_init;
            decltype(&::u_cleanup) u_cleanup;

            // Loads the library and resolves every entry; LoadIcu's results.
            int init(const char* path);
            // Unloads the library and clears the table.
            void clear();
        };
        static TFuncPtr funcs;

        // Opens both converters; `error` 0 when both are open.
        explicit CICUConv(const char* name);
        ~CICUConv();
        CICUConv(const CICUConv&) = delete;
        CICUConv& operator=(const CICUConv&) = delete;

        // Text of `inLength` bytes from `source`'s charset to `target`'s,
        // through UTF-16 with the case mapping of `caseMode`. `length` brings
        // the capacity of `out` and takes back the bytes written (not
        // terminated). Returns 0 or a positive ICU error code; a result that
        // does not fit returns U_BUFFER_OVERFLOW_ERROR.
        int Convert(UConverter* source, UConverter* target, char* out, uint32_t& length, const char* in,
                    uint32_t inLength, uint32_t caseMode);

        UConverter* fromCharset = nullptr;
        UConverter* utf8 = nullptr;
        uint32_t error = 0;
        bool singleByte = false;
    };

    explicit CUtf8Converter(const char* charset);
    ~CUtf8Converter();
    CUtf8Converter(const CUtf8Converter&) = delete;
    CUtf8Converter& operator=(const CUtf8Converter&) = delete;

    // Loads ICU's common library from `path`: 0, or QX_ICU_ALREADY_LOADED
    // (also for a null or empty path), QX_ICU_LOAD_FAILED, QX_ICU_ENTRY_MISSING.
    static int LoadIcu(const char* path);
    // Unloads ICU; nothing when it is not loaded. ICU's own clean-up is left
    // alone: the process or the detection table may still use ICU.
    static void UnloadIcu();

    // (Re)opens the object for a charset; true when `error` is 0.
    bool Open(const char* charset);
    // (Re)opens ICU's converter of the name as it is, bypassing the alias
    // table, as a charset that needs conversion; true when `error` is 0.
    bool OpenIcuName(const char* name);

    // NUL-terminated text of the charset to UTF-8.
    void ToUtf8(const char* text, cString& out, uint32_t caseMode);
    void ToUtf8(cString& text, uint32_t caseMode);
    // UTF-8 text (its `length` bytes) to the charset.
    void FromUtf8(const cString& in, cString& out, uint32_t caseMode);
    void FromUtf8(cString& text, uint32_t caseMode);
    // `length` bytes of the charset to NUL-terminated UTF-8 in `out`; the
    // length of the result, 0 on failure.
    uint32_t ToUtf8Buffer(const char* text, uint32_t length, char* out, uint32_t outSize);
    // Unicode case-insensitive comparison of two texts of the charset.
    int CompareNoCase(const char* s1, uint32_t len1, const char* s2, uint32_t len2);

    // Class and width of the name's row (unknown names: "US-ASCII"); true
    // for class 2.
    static bool IsMultiByteCharset(const char* name, uint32_t* conversionClass, uint32_t* byteWidth);

    CICUConv* conv = nullptr;
    bool singleByte = false;
    const CharsetAliasRow* charset = nullptr;
    uint32_t error = 0; // 0, 1 no charset name, 7 out of memory, else ICU's code
    bool needsConversion = false;

private:
    void closeConv();
    // Converts into a buffer sized by the converted text; false when no
    // buffer could be had.
    bool convertToString(UConverter* source, UConverter* target, const char* in, uint32_t inLength,
                         uint32_t caseMode, cString& out);
};

// Whether a NUL-terminated byte string is UTF-8 text. Pure ASCII and the
// empty text count as UTF-8; control bytes other than BEL, BS, HT, LF, FF,
// CR and ESC do not. Overlong forms and surrogates are not checked.
bool IsUtf8Text(const char* text);
