/*
 * Converts text between a charset and UTF-8 by decoding to UTF-16, mapping case there and encoding
 * again. The ICU functions come from one process-wide table that LoadIcu must fill before a
 * converter pair can be opened. Opening looks the name up in the alias table, which also decides
 * whether conversion is needed; if not, text is copied without ICU. A converter object holds
 * stateful ICU converters and its last error, so two threads must not use one object at the same
 * time. The UTF-8 test at the end depends on none of this.
 */
#include "int_common/src/Utf8Cvt.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "int_common/src/conv_icu.h"
#include "int_common/src/qxLog.h"

// ---- ICU table ----

CUtf8Converter::CICUConv::TFuncPtr CUtf8Converter::CICUConv::funcs{};

namespace {

// Load and unload run at the host's start-up and clean-up; the lock only
// keeps two of them from meeting. Constant-initialised, so it outlives the
// unload at exit.
std::mutex icuLoadMutex;

// The library leaving the process unloads ICU as the host's clean-up would.
struct IcuUnloadAtExit {
    ~IcuUnloadAtExit() { CUtf8Converter::UnloadIcu(); }
} icuUnloadAtExit;

// Fn is deduced from the table field, so the cast follows the field's declared type. The result
// lets the caller chain lookups with && and stop at the first missing entry.
template <class Fn>
bool resolveInto(void* module, const char* name, Fn& field)
{
    field = reinterpret_cast<Fn>(resolveIcuFunction(module, name));
    return field != nullptr;
}

} // namespace

int CUtf8Converter::CICUConv::TFuncPtr::init(const char* path)
{
    if (!path || !*path || lib)
        return QX_ICU_ALREADY_LOADED;
    try {
        // The nothrow form covers just the allocation. When the constructor throws, the assignment
        // does not happen, so lib stays null and a later init can try again.
        lib = new (std::nothrow) DynamicLoadLibrary(path);
    } catch (const DllLoadException& e) {
        QX_LOG(QX_LOG_WARNING, "DynamicLoadIcu failed error %s", e.message.c_str());
        return QX_ICU_LOAD_FAILED;
    }
    if (!lib)
        return QX_ICU_LOAD_FAILED;
    void* m = lib->module;
    bool all = resolve(m) && resolveInto(m, "u_init", u_init) && resolveInto(m, "u_cleanup", u_cleanup);
    if (all) {
        UErrorCode status = U_ZERO_ERROR;
        u_init(&status);
        // ICU warnings are negative and errors positive, so a warning still counts as success here
        // and in the other status tests.
        if (status <= U_ZERO_ERROR)
            return 0;
    }
    // Undoes a partly filled table and sets lib back to null; otherwise the next init would report
    // that ICU is already loaded.
    clear();
    return QX_ICU_ENTRY_MISSING;
}

void CUtf8Converter::CICUConv::TFuncPtr::clear()
{
    // The delete must come first, because the reset below overwrites the pointer.
    delete lib;
    *this = TFuncPtr{};
}

int CUtf8Converter::LoadIcu(const char* path)
{
    std::lock_guard<std::mutex> guard(icuLoadMutex);
    return CICUConv::funcs.init(path);
}

void CUtf8Converter::UnloadIcu()
{
    // Conversions read the table without taking this lock, so none may be running while the
    // library goes away.
    std::lock_guard<std::mutex> guard(icuLoadMutex);
    if (CICUConv::funcs.lib)
        CICUConv::funcs.clear();
}

// ---- converter pair ----

CUtf8Converter::CICUConv::CICUConv(const char* name)
{
    if (!name || !*name) {
        error = U_ILLEGAL_ARGUMENT_ERROR;
        return;
    }
    if (!funcs.lib) {
        error = U_INVALID_STATE_ERROR;
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    fromCharset = funcs.ucnv_open(name, &status);
    // The UTF-8 side is opened after the charset side has succeeded, so error reports the first
    // failure. A failed second open leaves a half-open pair, which the destructor handles by
    // testing the two pointers separately.
    if (status <= U_ZERO_ERROR) {
        status = U_ZERO_ERROR;
        singleByte = funcs.ucnv_getMaxCharSize(fromCharset) == 1;
        utf8 = funcs.ucnv_open("utf-8", &status);
    }
    error = status > U_ZERO_ERROR ? status : 0;
}

CUtf8Converter::CICUConv::~CICUConv()
{
    // After an unload the table is all null, and closing would call through a null pointer.
    if (!funcs.ucnv_close)
        return;
    if (fromCharset)
        funcs.ucnv_close(fromCharset);
    if (utf8)
        funcs.ucnv_close(utf8);
}

namespace {

void applyAsciiCase(cString& text, uint32_t caseMode)
{
    if (caseMode == QX_CASE_UPPER)
        text.MakeUpper();
    else if (caseMode == QX_CASE_LOWER)
        text.MakeLower();
}

// A unit takes 2 bytes, so one buffer object holds 16 KB. A string conversion has two of them plus
// the 64 KB output array, about 96 KB of stack in total; keep this in mind for threads with small
// stacks.
constexpr int32_t kStackUnits = 8192;
constexpr size_t kStackOutput = 65536;

// A UTF-16 work buffer: on the stack up to kStackUnits, else on the heap.
class Utf16Buffer {
public:
    Utf16Buffer() = default;
    // A copy would keep data pointing into the other object's stack array, and both would free the
    // same heap block.
    Utf16Buffer(const Utf16Buffer&) = delete;
    Utf16Buffer& operator=(const Utf16Buffer&) = delete;
    ~Utf16Buffer() { free(heap); }

    // Grows the buffer without keeping its contents, so call it before writing. On failure the old
    // buffer and capacity remain valid.
    bool reserve(size_t units)
    {
        if (units <= capacity)
            return true;
        // ICU takes and returns lengths as int32_t, so a larger buffer could not be described to
        // it.
        if (units > INT32_MAX)
            return false;
        auto* block = static_cast<UChar*>(malloc(units * sizeof(UChar)));
        if (!block)
            return false;
        free(heap);
        heap = data = block;
        capacity = units;
        return true;
    }

    UChar* data = stack;
    size_t capacity = kStackUnits;
    int32_t length = 0;

private:
    UChar* heap = nullptr;
    UChar stack[kStackUnits];
};

// The charset text as UTF-16 in `text`, case mapped; 0 or ICU's error.
int toUtf16(UConverter* source, const char* in, uint32_t inLength, uint32_t caseMode, Utf16Buffer& text,
            Utf16Buffer& mapped, Utf16Buffer*& result)
{
    const auto& icu = CUtf8Converter::CICUConv::funcs;
    result = &text;
    // One unit per input byte plus one spare: the 2-byte UTF-8 form of é needs 1 unit, a 4-byte
    // sequence needs 2. There is no retry here; a text that needed more would return the overflow
    // error.
    if (!text.reserve(size_t(inLength) + 1))
        return U_MEMORY_ALLOCATION_ERROR;
    UErrorCode status = U_ZERO_ERROR;
    UChar* target = text.data;
    const char* src = in;
    // The flush flag marks the input as complete, so a sequence cut off at the end is dealt with
    // now instead of waiting in the converter for more bytes.
    icu.ucnv_toUnicode(source, &target, text.data + inLength + 1, &src, in + inLength, nullptr, true, &status);
    if (status > U_ZERO_ERROR)
        return status;
    text.length = static_cast<int32_t>(target - text.data);
    if (caseMode == QX_CASE_NONE)
        return 0;

    auto map = caseMode == QX_CASE_UPPER ? icu.u_strToUpper : icu.u_strToLower;
    if (!mapped.reserve(size_t(inLength) + 1))
        return U_MEMORY_ALLOCATION_ERROR;
    status = U_ZERO_ERROR;
    // The return value is the full length needed even when the buffer is too small. Ten ß need 20
    // units and fit the stack buffer at once; 8192 of them in a single-byte charset need 16384,
    // more than the 8193 reserved, and take the second pass.
    int32_t need = map(mapped.data, static_cast<int32_t>(mapped.capacity), text.data, text.length, "ucs-2", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        // Some characters map to longer ones (ß to SS).
        if (!mapped.reserve(size_t(need) + 1))
            return U_MEMORY_ALLOCATION_ERROR;
        status = U_ZERO_ERROR;
        need = map(mapped.data, static_cast<int32_t>(mapped.capacity), text.data, text.length, "ucs-2", &status);
    }
    // An exact fit without room for a terminator is a mere warning. That is enough, because later
    // steps use length and do not look for a NUL.
    if (status > U_ZERO_ERROR)
        return status;
    mapped.length = need;
    result = &mapped;
    return 0;
}

int fromUtf16(UConverter* target, const Utf16Buffer& text, char* out, uint32_t capacity, uint32_t& written)
{
    UErrorCode status = U_ZERO_ERROR;
    char* dst = out;
    const UChar* src = text.data;
    CUtf8Converter::CICUConv::funcs.ucnv_fromUnicode(target, &dst, out + capacity, &src, text.data + text.length,
                                                     nullptr, true, &status);
    // Set on failure too: after an overflow it counts the bytes that did fit, so callers must
    // check the status before using the output.
    written = static_cast<uint32_t>(dst - out);
    return status > U_ZERO_ERROR ? status : 0;
}

// Runs a conversion through UTF-16; `output`(units, target) gives the buffer
// and its capacity for the UTF-16 text, or null.
template <class Output>
int convertThrough(UConverter* source, UConverter* target, const char* in, uint32_t inLength, uint32_t caseMode,
                   uint32_t& written, Output&& output)
{
    written = 0;
    const auto& icu = CUtf8Converter::CICUConv::funcs;
    // The same pair serves both directions and many calls. Without the resets, a shift state or
    // partial character left by an earlier or failed conversion would affect this text.
    icu.ucnv_reset(source);
    icu.ucnv_reset(target);
    Utf16Buffer text;
    Utf16Buffer mapped;
    Utf16Buffer* utf16 = nullptr;
    int status = toUtf16(source, in, inLength, caseMode, text, mapped, utf16);
    if (status)
        return status;
    uint32_t capacity = 0;
    // Asked for after the case mapping, so that the buffer can be sized by the final UTF-16
    // length.
    char* out = output(*utf16, capacity);
    if (!out)
        return U_MEMORY_ALLOCATION_ERROR;
    return fromUtf16(target, *utf16, out, capacity, written);
}

} // namespace

int CUtf8Converter::CICUConv::Convert(UConverter* source, UConverter* target, char* out, uint32_t& length,
                                      const char* in, uint32_t inLength, uint32_t caseMode)
{
    if (!out)
        return U_ILLEGAL_ARGUMENT_ERROR;
    // The length parameter is both input and output, so the capacity is saved before it is
    // cleared; the early return for empty input then reports 0 bytes.
    uint32_t capacity = length;
    length = 0;
    // Only the length counts: UTF-16 text may well begin with a 0 byte.
    if (!in || inLength < 1)
        return 0;
    return convertThrough(source, target, in, inLength, caseMode, length,
                          [&](const Utf16Buffer&, uint32_t& cap) {
                              cap = capacity;
                              return out;
                          });
}

// ---- converter object ----

CUtf8Converter::CUtf8Converter(const char* name)
{
    if (!name) {
        // needsConversion stays false in this state, so the conversions copy their text unchanged
        // apart from ASCII case mapping.
        error = U_ILLEGAL_ARGUMENT_ERROR;
        return;
    }
    Open(name);
}

CUtf8Converter::~CUtf8Converter()
{
    closeConv();
}

void CUtf8Converter::closeConv()
{
    delete conv;
    conv = nullptr;
}

bool CUtf8Converter::Open(const char* name)
{
    if (!name)
        return false;
    error = 0;
    closeConv();
    const auto& index = CharsetAliasIndex::instance();
    charset = index.lookup(name);
    // Taken from the row of the requested name, before the GB18030 switch below can replace the
    // row.
    needsConversion = charset->conversionClass != 0;
    const char* openName = charset->name;
    if (charset->openAsGb18030) {
        charset = index.lookup("gb18030");
        openName = "gb18030";
    }
    // Assumed until the allocation succeeds; the pair's own error then replaces it.
    error = U_MEMORY_ALLOCATION_ERROR;
    singleByte = false;
    conv = new (std::nothrow) CICUConv(openName);
    if (conv) {
        error = conv->error;
        singleByte = conv->singleByte;
        // A null conv is how the other methods recognise that no usable pair exists, so a failed
        // pair is not kept. Charsets that need no conversion open a pair as well, since
        // CompareNoCase uses it; if that fails, plain copying still works.
        if (error)
            closeConv();
    }
    return error == 0;
}

// Does not look up a row, so charset keeps whatever an earlier Open stored, while needsConversion
// is forced on to send text through ICU.
bool CUtf8Converter::OpenIcuName(const char* name)
{
    if (!name)
        return false;
    closeConv();
    needsConversion = true;
    singleByte = false;
    error = U_MEMORY_ALLOCATION_ERROR;
    conv = new (std::nothrow) CICUConv(name);
    if (conv) {
        error = conv->error;
        singleByte = conv->singleByte;
        if (error)
            closeConv();
    }
    return error == 0;
}

bool CUtf8Converter::convertToString(UConverter* source, UConverter* target, const char* in, uint32_t inLength,
                                     uint32_t caseMode, cString& out)
{
    char stackOut[kStackOutput];
    // Declared outside the callback because the buffer must survive until the bytes are copied
    // into out.
    std::unique_ptr<char, decltype(&free)> heap(nullptr, &free);
    bool haveBuffer = true;
    uint32_t written = 0;
    int status = convertThrough(source, target, in, inLength, caseMode, written,
                                [&](const Utf16Buffer& utf16, uint32_t& cap) -> char* {
                                    // Room for the mapped text with the target's
                                    // shifts, BOM and final escape.
                                    size_t need = (size_t(utf16.length) + 10) *
                                                  size_t(std::max<int8_t>(CICUConv::funcs.ucnv_getMaxCharSize(target), 1));
                                    // UTF-8 counts 3 bytes per UTF-16 unit, so 100 units need (100
                                    // + 10) * 3 = 330 bytes. Up to 21835 units stay on the stack;
                                    // the next one gives 65538 and goes to the heap.
                                    if (need < kStackOutput) {
                                        cap = static_cast<uint32_t>(need);
                                        return stackOut;
                                    }
                                    if (need > INT32_MAX ||
                                        !(heap.reset(static_cast<char*>(malloc(need))), heap)) {
                                        haveBuffer = false;
                                        return nullptr;
                                    }
                                    cap = static_cast<uint32_t>(need);
                                    return heap.get();
                                });
    // The flag separates a missing output buffer, which leaves error as it was, from failures in
    // the earlier steps, which are stored in error.
    if (!haveBuffer)
        return false;
    error = static_cast<uint32_t>(status);
    // On an ICU error out is left alone and the function still returns true. The callers have
    // emptied out beforehand, so they end up with an empty string and the code in error.
    if (status == 0)
        out.Assign(heap ? heap.get() : stackOut, static_cast<int32_t>(written));
    return true;
}

void CUtf8Converter::ToUtf8(const char* text, cString& out, uint32_t caseMode)
{
    if (!needsConversion) {
        out = text ? text : "";
        applyAsciiCase(out, caseMode);
        return;
    }
    out = "";
    if (!conv || !text || !*text)
        return;
    convertToString(conv->fromCharset, conv->utf8, text, static_cast<uint32_t>(strlen(text)), caseMode, out);
}

void CUtf8Converter::ToUtf8(cString& text, uint32_t caseMode)
{
    // A separate result is needed because the conversion empties its output before it reads the
    // input.
    cString out;
    ToUtf8(text.data, out, caseMode);
    text = std::move(out);
}

void CUtf8Converter::FromUtf8(const cString& in, cString& out, uint32_t caseMode)
{
    if (!needsConversion) {
        out = in;
        applyAsciiCase(out, caseMode);
        return;
    }
    out = "";
    if (!conv)
        return;
    if (in.length <= 0) {
        error = 0;
        return;
    }
    // Uses the stored length, so NUL bytes inside the text are converted too; ToUtf8 stops at the
    // first NUL.
    convertToString(conv->utf8, conv->fromCharset, in.data, static_cast<uint32_t>(in.length), caseMode, out);
}

void CUtf8Converter::FromUtf8(cString& text, uint32_t caseMode)
{
    cString copy(text);
    cString out;
    FromUtf8(copy, out, caseMode);
    text = std::move(out);
}

uint32_t CUtf8Converter::ToUtf8Buffer(const char* text, uint32_t length, char* out, uint32_t outSize)
{
    if (!out || outSize < 1)
        return 0;
    out[0] = 0;
    if (!needsConversion) {
        // Copies all or nothing: 4 bytes need an outSize of at least 5, and with 4 the result is
        // empty and 0 is returned.
        if (text && outSize > length) {
            strncpy(out, text, length);
            out[length] = 0;
        }
        return static_cast<uint32_t>(strlen(out));
    }
    if (!conv || !text || length < 1)
        return 0;
    // Holds back one byte for the terminator; Convert then replaces the value with the number of
    // bytes written.
    uint32_t written = outSize - 1;
    error = static_cast<uint32_t>(conv->Convert(conv->fromCharset, conv->utf8, out, written, text, length, QX_CASE_NONE));
    if (error) {
        // ICU may have written part of the text over the first NUL.
        out[0] = 0;
        return 0;
    }
    out[written] = 0;
    // Counts up to the first NUL, so a NUL converted from the input shortens the reported length.
    return static_cast<uint32_t>(strlen(out));
}

namespace {

constexpr uint32_t kCompareStackUnits = 1024;

// Byte comparison with ASCII letters folded to lower case.
int compareBytesNoCase(const char* s1, uint32_t len1, const char* s2, uint32_t len2)
{
    // Taking unsigned char makes bytes from 0x80 up sort after ASCII, whatever the signedness of
    // char.
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
    uint32_t n = std::min(len1, len2);
    for (uint32_t i = 0; i < n; ++i) {
        int d = fold(static_cast<unsigned char>(s1[i])) - fold(static_cast<unsigned char>(s2[i]));
        if (d)
            return d;
    }
    // With an equal common part the shorter text comes first: "ab" against "ABC" gives -1.
    return len1 < len2 ? -1 : len1 > len2 ? 1 : 0;
}

// One text of a comparison as terminated UTF-16; 0 or ICU's error.
class CompareText {
public:
    CompareText(UConverter* converter, const char* text, uint32_t length)
    {
        // One unit stays free for the terminator.
        size_t units = length >= kCompareStackUnits ? size_t(length) + 4 : kCompareStackUnits;
        // A length of 1023 still fits the stack array with its terminator; 1024 asks for 1028
        // units on the heap.
        if (units > kCompareStackUnits) {
            heap.reset(static_cast<UChar*>(calloc(units, sizeof(UChar))));
            if (!heap) {
                status = U_MEMORY_ALLOCATION_ERROR;
                return;
            }
            data = heap.get();
        }
        const auto& icu = CUtf8Converter::CICUConv::funcs;
        UErrorCode err = U_ZERO_ERROR;
        UChar* target = data;
        const char* src = text;
        // Both texts of a comparison go through the same converter in turn, so the second must not
        // inherit state from the first.
        icu.ucnv_reset(converter);
        icu.ucnv_toUnicode(converter, &target, data + units - 1, &src, text + length, nullptr, true, &err);
        *target = 0;
        status = err > U_ZERO_ERROR ? err : 0;
    }
    // data may point into this object's own stack array, which a copy would not follow.
    CompareText(const CompareText&) = delete;
    CompareText& operator=(const CompareText&) = delete;

    int status = 0;
    UChar stack[kCompareStackUnits] = {};
    UChar* data = stack;

private:
    std::unique_ptr<UChar, decltype(&free)> heap{nullptr, &free};
};

} // namespace

int CUtf8Converter::CompareNoCase(const char* s1, uint32_t len1, const char* s2, uint32_t len2)
{
    // A null text compares as empty whatever length came with it, so the length is cleared too.
    if (!s1)
        len1 = 0, s1 = "";
    if (!s2)
        len2 = 0, s2 = "";
    if (!conv)
        return compareBytesNoCase(s1, len1, s2, len2);
    CompareText a(conv->fromCharset, s1, len1);
    CompareText b(conv->fromCharset, s2, len2);
    // ICU substitutes what it cannot read without an error; only a real
    // failure falls back to bytes.
    if (a.status || b.status)
        return compareBytesNoCase(s1, len1, s2, len2);
    // Stops at the first NUL unit, whereas the byte comparison runs over the full lengths. Text
    // after an embedded NUL therefore counts in the fallback alone.
    return CICUConv::funcs.u_strcasecmp(a.data, b.data, 0);
}

bool CUtf8Converter::IsMultiByteCharset(const char* name, uint32_t* conversionClass, uint32_t* byteWidth)
{
    const CharsetAliasRow* row = CharsetAliasIndex::instance().lookup(name);
    if (conversionClass)
        *conversionClass = row->conversionClass;
    if (byteWidth)
        *byteWidth = row->byteWidth;
    return row->conversionClass == 2;
}

// ---- UTF-8 test ----

namespace {

// Bytes below 0x80 that may stand in text.
const std::array<bool, 128>& allowedAsciiBytes()
{
    static const std::array<bool, 128> table = [] {
        std::array<bool, 128> t{};
        for (int c = 0x20; c < 0x7F; ++c)
            t[c] = true;
        for (int c : {0x07, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1B})
            t[c] = true;
        return t;
    }();
    return table;
}

// Continuation bytes a lead byte announces; -1 for a byte that cannot lead.
int continuationCount(uint8_t lead)
{
    // 0x00-0x7F is handled by the caller, and 0x80-0xBF are continuation bytes that cannot start a
    // character.
    if (lead < 0xC0)
        return -1;
    if (lead < 0xE0)
        return 1;
    if (lead < 0xF0)
        return 2;
    if (lead < 0xF8)
        return 3;
    // Leads of the old 5- and 6-byte forms are accepted as well; 0xFE and 0xFF do not occur in
    // UTF-8.
    if (lead < 0xFC)
        return 4;
    if (lead < 0xFE)
        return 5;
    return -1;
}

} // namespace

bool IsUtf8Text(const char* text)
{
    if (!text)
        return false;
    const auto& allowed = allowedAsciiBytes();
    const auto* p = reinterpret_cast<const uint8_t*>(text);
    bool sawSequence = false;
    while (*p) {
        uint8_t lead = *p++;
        if (lead < 0x80) {
            if (!allowed[lead])
                return false;
            continue;
        }
        int need = continuationCount(lead);
        if (need < 0)
            return false;
        // After a complete C3 A9, the cut text E2 82 stops at i = 1 with need = 2 and passes; E2
        // alone stops at i = 0 and fails. The NUL test comes first, so p does not move past the
        // terminator.
        for (int i = 0; i < need; ++i, ++p) {
            if (*p == 0)
                // A text cut just before the last byte of its final character
                // is still taken as UTF-8 when it has shown a whole one before.
                return i == need - 1 && sawSequence;
            if ((*p & 0xC0) != 0x80)
                return false;
        }
        // Set after a full sequence, so a text whose sole non-ASCII character is cut short is
        // rejected.
        sawSequence = true;
    }
    return true;
}
