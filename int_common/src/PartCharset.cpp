/*
 * Finds the charset of a message part and turns its content into UTF-8. _getCharset looks for a
 * byte-order mark and then asks ICU's detector. _convertContent2UTF8 takes a charset name, finds a
 * converter by ICU name or through the alias table, decides whether conversion is needed, and
 * returns a medium over either the same content or a new malloc'd block. For two Japanese names,
 * PickJapaneseCharset first checks the text itself and may reopen the converter.
 */
#include "int_common/src/PartCharset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <strings.h>

#include "int_common/src/CharsetAlias.h"
#include "int_common/src/JapaneseCodec.h"
#include "int_common/src/QxError.h"
#include "int_common/src/ReadBuf.h"
#include "int_common/src/Utf8Cvt.h"
#include "int_common/src/conv_icu.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"

namespace {

// A file is sampled up to 6 MiB; content already in memory is not cut to this limit.
constexpr uint32_t kDetectionSample = 0x600000;
constexpr int kMinConfidence = 50;

void copyName(const char* name, char* out, int outSize)
{
    std::snprintf(out, static_cast<size_t>(outSize), "%s", name);
}

const char* byteOrderMark(const unsigned char* p, size_t n)
{
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return "UTF-8";
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return "UTF-16LE";
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return "UTF-16BE";
    return nullptr;
}

void detect(const char* sample, uint32_t length, char* out, int outSize)
{
    UErrorCode status = U_ZERO_ERROR;
    UCharsetDetector* detector = conv_ucsdet_open(&status);
    // ICU reports warnings as negative codes and errors as positive ones, so only values above
    // U_ZERO_ERROR count as failure.
    if (!detector || status > U_ZERO_ERROR) {
        conv_ucsdet_close(detector);
        QX_LOG(QX_LOG_WARNING, "conv_ucsdet_open error.");
        return;
    }
    conv_ucsdet_setText(detector, sample, static_cast<int32_t>(std::min<uint32_t>(length, INT32_MAX)), &status);
    if (status > U_ZERO_ERROR) {
        conv_ucsdet_close(detector);
        QX_LOG(QX_LOG_WARNING, "conv_ucsdet_setText error.");
        return;
    }
    const UCharsetMatch* match = conv_ucsdet_detect(detector, &status);
    if (status <= U_ZERO_ERROR && match) {
        const char* name = nullptr;
        // A match below the limit leaves name null, and the function ends without a warning. The
        // match belongs to the detector, so the detector is closed only after the name has been
        // copied.
        if (conv_ucsdet_getConfidence(match, &status) >= kMinConfidence)
            name = conv_ucsdet_getName(match, &status);
        if (name && status <= U_ZERO_ERROR)
            copyName(name, out, outSize);
        conv_ucsdet_close(detector);
        return;
    }
    conv_ucsdet_close(detector);
    QX_LOG(QX_LOG_WARNING, "conv_ucsdet_detect error.");
}

// Three bytes of UTF-8 at most per input byte, and room for the end.
constexpr uint64_t Utf8Capacity(uint64_t size)
{
    return size * 3 + 10;
}

// The UTF-8 block of size bytes; CQxError 5 when the conversion's 32-bit
// counts cannot hold it or memory runs out.
char* allocUtf8(uint64_t size)
{
    // Sizes beyond 32 bits become UINT64_MAX and fail the next test. The largest size accepted is
    // 1431655761 bytes, whose capacity of 4294967293 still fits.
    const uint64_t need = size <= UINT32_MAX ? Utf8Capacity(size) : UINT64_MAX;
    char* block = need <= UINT32_MAX ? static_cast<char*>(std::malloc(need)) : nullptr;
    if (!block) {
        QX_LOG(QX_LOG_WARNING, "Fail to allocate memory with size %llu", static_cast<unsigned long long>(need));
        QX_THROW(5);
    }
    return block;
}

// The block converted; 4871 when non-empty content gave nothing.
uint32_t toUtf8(CUtf8Converter& converter, const char* data, uint32_t size, char* out)
{
    const uint32_t length =
        converter.ToUtf8Buffer(data, size, out, static_cast<uint32_t>(Utf8Capacity(size)));
    if (length == 0 && size > 0) {
        // The output block is released here before the throw, so callers need no cleanup for this
        // case. Empty content is no error and keeps its block, with length 0.
        std::free(out);
        QX_THROW(4871);
    }
    return length;
}

// Lets unique_ptr release malloc'd memory with free, so temporary copies are also released when a
// throw leaves the function.
struct FreeBlock {
    void operator()(char* p) const { std::free(p); }
};

}  // namespace

bool IsSevenBitText(const char* data, uint32_t length)
{
    if (!data)
        return false;
    for (uint32_t i = 0; i < length && data[i]; ++i) {
        // Plain char may be signed: without the cast 0xE9 would compare as -23 and pass for ASCII.
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

void _getCharset(const CMediaBase& media, char* out, int outSize)
{
    if (!out || outSize <= 0)
        return;
    const char* sample = nullptr;
    uint32_t length = 0;
    cString fileSample;
    if (media.GetType() == QX_MEDIA_MEMORY) {
        sample = static_cast<const char*>(media.GetData());
        length = static_cast<uint32_t>(media.GetSize());
    } else if (media.GetType() == QX_MEDIA_FILE) {
        try {
            CFileReadBuffer reader(static_cast<const char*>(media.GetData()));
            const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(media.GetSize(), kDetectionSample));
            length = want ? reader.Read(fileSample, want) : 0;
            // A short read counts as a read error: the handler just below catches this throw and
            // logs it. An empty file wants 0 bytes and passes.
            if (length < want)
                throw std::runtime_error("short read");
        } catch (const std::exception&) {
            QX_LOG(QX_LOG_WARNING, "can not get charset, for media buf read error.");
            return;
        }
        sample = fileSample.data;
    } else {
        QX_LOG(QX_LOG_WARNING, "can not get charset, for media type error.");
        return;
    }
    // With length 0 the byte-order test returns before it touches the null pointer.
    if (!sample)
        length = 0;
    if (const char* bom = byteOrderMark(reinterpret_cast<const unsigned char*>(sample), length)) {
        copyName(bom, out, outSize);
        return;
    }
    // Without ICU loaded, a byte-order mark is the only source of a result.
    if (conv_icu_is_loaded() && length > 0)
        detect(sample, length, out, outSize);
}

// Reads at most three bytes of a file. A file that cannot be read, or another kind of medium,
// gives false.
bool _isUTF16(const CMediaBase& media)
{
    const unsigned char* p = nullptr;
    uint64_t n = 0;
    cString head;
    if (media.GetType() == QX_MEDIA_MEMORY) {
        p = static_cast<const unsigned char*>(media.GetData());
        n = p ? media.GetSize() : 0;
    } else if (media.GetType() == QX_MEDIA_FILE) {
        try {
            CFileReadBuffer reader(static_cast<const char*>(media.GetData()));
            n = reader.Read(head, 3);
        } catch (const std::exception&) {
            QX_LOG(QX_LOG_WARNING, "media buf read error.");
            return false;
        }
        p = reinterpret_cast<const unsigned char*>(head.data);
    } else {
        return false;
    }
    // The length test comes first, so null or empty content is never dereferenced.
    return n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF));
}

// The text outweighs the declared name: content declared "shift_jis" but detected as ISO-2022-JP
// is reopened as "iso-2022-jp". When detection agrees with the name for those two, the converter
// is kept, so it must already be open on the declared charset. EUC-JP is reopened in each case,
// and an undecided result changes nothing.
void PickJapaneseCharset(const char* declared, const char* text, CUtf8Converter& converter)
{
    const char* name = declared ? declared : "";
    switch (DetectJapaneseCode(text)) {
    case JAPANESE_JIS:
        if (strcasecmp(name, "iso-2022-jp") != 0)
            converter.Open("iso-2022-jp");
        break;
    case JAPANESE_SJIS:
        if (strcasecmp(name, "shift_jis") != 0)
            converter.Open("shift_jis");
        break;
    case JAPANESE_EUC:
        converter.Open("euc-jp");
        break;
    default:
        break;
    }
}

CMediaBase* _convertContent2UTF8(const CMediaBase& media, cString& charset, bool& converted, bool& utf8Text,
                                 int mode)
{
    const char* name = charset.data;
    uint32_t conversionClass = 0;
    uint32_t byteWidth = 1;
    // A name outside the alias table that ICU knows ("windows-1252",
    // "UTF-32LE", the detector's names) is converted by that name.
    std::optional<CUtf8Converter> byName;
    if (*name && !CharsetAliasIndex::instance().find(name)) {
        byName.emplace(nullptr);
        // Success sets the class to 2, which forces conversion below. On failure the converter is
        // dropped and the name goes through IsMultiByteCharset like the others.
        if (byName->OpenIcuName(name)) {
            conversionClass = 2;
            byteWidth = 2;
        } else {
            byName.reset();
        }
    }
    if (!byName)
        CUtf8Converter::IsMultiByteCharset(name, &conversionClass, &byteWidth);
    converted = conversionClass == 2;
    if (mode == 2 && (std::strcmp(name, "us-ascii") == 0 || std::strcmp(name, "US-ASCII") == 0))
        converted = true;
    const uint32_t type = media.GetType();
    // Class 2 has already been chosen whatever the content. Class 1 adds files without looking
    // inside them, while memory of byte width 1 is converted only if a byte of 0x80 or more comes
    // before its first NUL.
    if (!converted) {
        if (type == QX_MEDIA_FILE)
            converted = conversionClass == 1;
        else if (byteWidth == 1)
            converted = !IsSevenBitText(static_cast<const char*>(media.GetData()),
                                        static_cast<uint32_t>(media.GetSize()));
    }
    // Content left unconverted is still reported as UTF-8 when the byte width is 2.
    utf8Text = converted || byteWidth == 2;

    if (!converted) {
        CMediaBase* same = nullptr;
        if (type == QX_MEDIA_MEMORY) {
            same = new (std::nothrow) CMemoryMedia(media.GetData(), media.GetSize());
            if (!same)
                QX_LOG(QX_LOG_WARNING, "Fail to allocate CMemoryMedia");
        } else if (type == QX_MEDIA_FILE) {
            // The new medium measures the file again, so its size can differ from the one in
            // media.
            same = new (std::nothrow) CFileMedia(static_cast<const char*>(media.GetData()));
            if (!same)
                QX_LOG(QX_LOG_WARNING, "Fail to allocate CFileMedia");
        } else {
            QX_THROW(4865);
        }
        return same;
    }
    if (type != QX_MEDIA_MEMORY && type != QX_MEDIA_FILE)
        QX_THROW(4865);

    // Only these two names, in any letter case, lead to a check of the text; other names go
    // straight to the converter.
    const bool japanese = strcasecmp(name, "iso-2022-jp") == 0 || strcasecmp(name, "shift_jis") == 0;
    std::optional<CUtf8Converter> byTable;
    if (!byName)
        byTable.emplace(name);
    // Exactly one of the two optionals is filled here. Both live to the end of the function, so
    // the reference stays valid.
    CUtf8Converter& converter = byName ? *byName : *byTable;
    if (!converter.conv)
        QX_THROW(4871);

    char* utf8 = nullptr;
    uint32_t length = 0;
    if (type == QX_MEDIA_MEMORY) {
        const char* data = static_cast<const char*>(media.GetData());
        // Null data counts as empty. It can get this far because IsSevenBitText answers false for
        // null.
        const uint64_t size = data ? media.GetSize() : 0;
        // Sizes that do not fit 32 bits throw here, so the later cast of size loses nothing.
        utf8 = allocUtf8(size);
        if (japanese) {
            // Detection takes text without a length, so it gets a copy with a NUL added. The
            // conversion below still reads the original data.
            std::unique_ptr<char, FreeBlock> text(static_cast<char*>(std::malloc(size + 1)));
            if (!text) {
                std::free(utf8);
                QX_LOG(QX_LOG_WARNING, "Fail to allocate memory with size %llu",
                       static_cast<unsigned long long>(size + 1));
                QX_THROW(5);
            }
            if (size)
                std::memcpy(text.get(), data, size);
            text.get()[size] = 0;
            PickJapaneseCharset(name, text.get(), converter);
        }
        length = toUtf8(converter, data, static_cast<uint32_t>(size), utf8);
    } else {
        FILE* fp = CFileHandler::Open(static_cast<const char*>(media.GetData()), "rb");
        if (!fp)
            QX_THROW(24);
        const uint64_t measured = media.GetSize();
        // The spare bytes absorb small growth and hold the NUL. For a file measured at 100 bytes
        // the block is 110: up to 109 bytes are read, the NUL lands at index 109 at the latest,
        // and a 110th byte in the file leads to error 26.
        std::unique_ptr<char, FreeBlock> bytes(
            measured <= UINT32_MAX ? static_cast<char*>(std::malloc(measured + 10)) : nullptr);
        if (!bytes) {
            QX_LOG(QX_LOG_WARNING, "Fail to allocate memory with size %llu",
                   static_cast<unsigned long long>(measured + 10));
            CFileHandler::Close(fp);
            QX_THROW(5);
        }
        const size_t got = CFileHandler::Read(bytes.get(), 1, measured + 9, fp);
        // More than measured + 9 bytes: the file grew while being scanned.
        const bool more = got == measured + 9 && std::fgetc(fp) != EOF;
        CFileHandler::Close(fp);
        if (more)
            QX_THROW(26);
        bytes.get()[got] = 0;
        if (japanese)
            PickJapaneseCharset(name, bytes.get(), converter);
        // From here the bytes really read count, not the measured size, so a file that became
        // shorter is converted at its new length.
        utf8 = allocUtf8(got);
        length = toUtf8(converter, bytes.get(), static_cast<uint32_t>(got), utf8);
    }
    // The nothrow form returns null instead of throwing, which leaves the chance to free utf8
    // first.
    CMediaBase* result = new (std::nothrow) CMemoryMedia(utf8, length);
    if (!result) {
        if (type == QX_MEDIA_MEMORY)
            QX_LOG(QX_LOG_WARNING, "Fail to allocate memory with size %u", length);
        else
            QX_LOG(QX_LOG_WARNING, "Fail to allocate CMemoryMedia");
        std::free(utf8);
        QX_THROW(5);
    }
    // name points into charset, so this assignment must stay after its last use. When an error is
    // thrown earlier, charset keeps the old name.
    charset = "utf-8";
    return result;
}
