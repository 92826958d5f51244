/*
 * Takes a document, as a file path or a block of memory, and yields its type and class, its text
 * as UTF-8 or XML, or a folder of its container items, by handing jobs to the engine behind
 * g_TextExtractLib. The three wrapper calls refuse to run after an earlier error, start the engine
 * when it is first needed, and hold lock 4 shared while a Job is built and converted. Input from
 * memory is pulled through the seek and read callbacks, and output to memory is pushed through
 * dtsOutputFun. The type call then refines the engine's answer with the sniffer and the name's
 * ending. The string conversions stand apart from the engine and share one iconv helper.
 */
#include "dispatch/TextExtractWrapper.h"

#include <errno.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "filetype/FileTypeSniffer.h"
#include "int_common/src/LockSentry.h"
#include "int_common/src/qxLog.h"
#include "options/OptionTable.h"
#include "platform/qx_pravix.h"

namespace {

// These values lie above INT_MAX, so they are written unsigned and cast. As int they are negative,
// which is what the sign tests on *pErr rely on.
constexpr int kNotLoaded = static_cast<int>(0x81D11B03u);
constexpr int kConvertFailed = static_cast<int>(0x81D11318u);
constexpr int kEncrypted = static_cast<int>(0x81D11319u);
constexpr int kTimedOut = static_cast<int>(0x81D10025u);
constexpr int kException = static_cast<int>(0x81D1130Du);
constexpr int kNoContainerFolder = static_cast<int>(0x81D11B05u);

// Blocks from this hook are later released with std::free, so a replacement must return memory
// that free accepts.
TextOutputAllocFn g_outputAlloc = std::malloc;

// The DLP engine's timer 10 is whichever of its scan and extraction timers
// runs on this thread.
constexpr int kRunningTimer = 10;

// The job's limit from the DLP engine's time budget: false when a running
// timer has no time left. The engine counts seconds, the job milliseconds.
bool TimeLimit(uint32_t& limitMs)
{
    // A false return means that no timer is running: limitMs stays 0 and the job goes ahead.
    int remaining = 0;
    limitMs = 0;
    if (!Pravix::qx_getRemainedTime(&remaining, kRunningTimer))
        return true;
    if (remaining <= 0)
        return false;
    // The product is formed in 64 bits because it passes UINT32_MAX from 4294968 seconds on; such
    // a budget is capped. 30 seconds simply become 30000.
    const uint64_t ms = static_cast<uint64_t>(remaining) * 1000u;
    limitMs = ms > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
    return true;
}

// The message's own values travel with each job: the engine's options are
// set once per process.
uint32_t JobOptions(CClassifyInfo* info)
{
    const QxScanOptionOverrides* message = MessageOptions(info);
    // This bit is set in every job. Links are opt-in and properties opt-out, so with neither
    // option changed the word holds this bit alone.
    uint32_t word = kTxJobOptionsGiven;
    if (GetOptionBool("PP_ExtUrl", false, message))
        word |= kTxJobExtractLinks;
    if (!GetOptionBool("ExtractDocumentProperty", true, message))
        word |= kTxJobSkipProperties;
    return word;
}

// Owns the five arrays that receive the engine's messages, with room for 100 messages and 8192
// bytes of text. They go with the object, so codes have to be read while the Job still exists.
class ErrorInfo {
public:
    ErrorInfo()
    {
        info.structSize = sizeof info;
        info.messageCodes = static_cast<int32_t*>(std::calloc(100, sizeof(int32_t)));
        info.messageText = static_cast<char*>(std::calloc(8192, 1));
        info.messageArgs1 = static_cast<void**>(std::calloc(100, sizeof(void*)));
        info.messageArgs2 = static_cast<void**>(std::calloc(100, sizeof(void*)));
        info.messageArgs3 = static_cast<void**>(std::calloc(100, sizeof(void*)));
        // One failed allocation is enough to announce both capacities as 0, so a partly allocated
        // set is not offered to the engine. The destructor still frees what was obtained, since
        // free accepts null.
        const bool ok = info.messageCodes && info.messageText && info.messageArgs1 && info.messageArgs2 &&
                        info.messageArgs3;
        info.textBufferSize = ok ? 8192 : 0;
        info.messageCapacity = ok ? 100 : 0;
    }
    ~ErrorInfo()
    {
        std::free(info.messageCodes);
        std::free(info.messageText);
        std::free(info.messageArgs1);
        std::free(info.messageArgs2);
        std::free(info.messageArgs3);
    }
    // A copy would hold the same five pointers and free them a second time.
    ErrorInfo(const ErrorInfo&) = delete;
    ErrorInfo& operator=(const ErrorInfo&) = delete;

    // The capacity is tested along with the count, so messageCodes is not read after a failed
    // allocation. FirstCode answers 0 when there is no message.
    bool HasCodes() const { return info.messageCount > 0 && info.messageCapacity > 0; }
    int32_t FirstCode() const { return HasCodes() ? info.messageCodes[0] : 0; }

    TextExtractErrorInfo info{};
};

// One conversion job's records, fresh for every call.
struct Job {
    // The records point at each other inside this object, so a Job must stay where it was built;
    // the deleted copy of ErrorInfo enforces that. The media's data or path and the name are only
    // borrowed and must outlive the conversion.
    Job(const CMediaBase& media, const char* name, CClassifyInfo* info)
    {
        job.structSize = sizeof job;
        output.structSize = sizeof output;
        stream.structSize = sizeof stream;
        job.errorInfo = &error.info;
        job.output = &output;
        job.jobOptions = JobOptions(info);
        if (media.GetType() == QX_MEDIA_MEMORY) {
            source = {static_cast<const uint8_t*>(media.GetData()), 0, static_cast<uint32_t>(media.GetSize())};
            stream.displayName = name;
            stream.size = source.size;
            stream.source = &source;
            stream.seek = dtsInputSeekFun;
            stream.read = dtsInputReadFun;
            job.inputStream = &stream;
        } else if (media.GetType() == QX_MEDIA_FILE) {
            // A Linux path is bytes: handed over as the file was opened.
            job.inputFile = static_cast<const char*>(media.GetData());
        }
    }
    // Supplies a 16-byte output for jobs whose text is not wanted. The buffer lies inside the Job,
    // so it needs no release.
    void DetectBuffer()
    {
        output.buffer = detectOut;
        output.bufferSize = sizeof detectOut;
    }

    TextExtractJob job{};
    TextExtractOutput output{};
    TextExtractInputStream stream{};
    TextExtractMemorySource source{};
    ErrorInfo error;
    char detectOut[16] = {};
};

// A negative *pErr is left as it stands, so the first error is the one the caller sees. A null
// pErr is refused too, without a log line, because the callers later write through it unchecked.
// forText only selects the wording of the log.
bool Refused(int* pErr, bool forText)
{
    if (pErr && *pErr >= 0)
        return false;
    if (pErr) {
        if (forText)
            QX_LOG(QX_LOG_WARNING, "there already is an error [%x] happening before Jyd extracting, return directly.",
                   static_cast<unsigned>(*pErr));
        else
            QX_LOG(QX_LOG_WARNING, "there already is an error [%x] happening before extract, return directly.",
                   static_cast<unsigned>(*pErr));
    }
    return true;
}

// The first test costs no lock once the engine is up. The second, under the exclusive lock,
// catches a thread that waited while another did the start. The lock is released on return, before
// the caller takes the same lock shared, so the caller has to test IsLoaded once more.
bool LazyStart(int* pErr, CClassifyInfo* info)
{
    if (g_TextExtractLib.IsLoaded())
        return true;
    QX_LOCK_SENTRY(lock, QxESync_RwLock, 4, QxELockAct_AcquireExclusive);
    if (g_TextExtractLib.IsLoaded())
        return true;
    *pErr = InitTextExtractEngine("dtengine64.dll", info);
    if (*pErr < 0) {
        QX_LOG(QX_LOG_ERROR, "%s, error code=%x", "text extract function is invalid,maybe text extract init failed.",
               static_cast<unsigned>(*pErr));
        QX_LOG(QX_LOG_ERROR, "Text extraction libray path : %s", "dtengine64.dll");
        return false;
    }
    return true;
}

// The result starts at -1, so a call that writes none counts as failed. Lock 4 must be held shared
// here, because the entry point is null once the engine has been unloaded.
int16_t Convert(Job& job)
{
    int16_t result = -1;
    g_TextExtractLib.dtssConvertFile2(&job.job, &result);
    return result;
}

// For an id outside the table both outputs are left alone, so the caller's presets survive: -1
// from getType itself, 0 from its full conversion.
bool LookUp(int32_t id, int& fileType, int& fileClass)
{
    if (id < 0 || static_cast<size_t>(id) >= EngineTypeMap.size())
        return false;
    fileClass = static_cast<int>(EngineTypeMap[static_cast<size_t>(id)].fileClass);
    fileType = static_cast<int>(EngineTypeMap[static_cast<size_t>(id)].fileTypeCode);
    return true;
}

// The text must be longer than the tail, so "a.csv" (5 against 4) matches ".csv" but a bare ".csv"
// does not. NULL matches nothing.
bool EndsWithNoCase(const char* text, const char* tail)
{
    if (!text)
        return false;
    const size_t n = std::strlen(text), m = std::strlen(tail);
    return n > m && CompareTail(0, text + n - m, tail, static_cast<uint32_t>(m)) == 0;
}

constexpr const char* kAnsiCodePage = "WINDOWS-1252";
constexpr const char* kUtf8 = "UTF-8";
// The host's byte order is used so that iconv's bytes can be copied straight into char16_t units.
// Naming the order also keeps iconv from putting a byte order mark in front, as plain "UTF-16" may
// do.
constexpr const char* kWide = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One pass of iconv over the input: counts the output bytes when out is
// NULL, else writes them. With unmappable set, each character the target
// cannot hold becomes unmappable and the pass goes on (a UTF-16 input
// skips a surrogate pair whole). False when the input cannot be converted.
bool IconvPass(iconv_t cd, const char* in, size_t inLength, char* out, size_t* outLength, const char* unmappable)
{
    // Puts the descriptor back into its initial state, since the counting and the writing pass
    // share it.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char scratch[256];
    char* src = const_cast<char*>(in);
    size_t srcLeft = inLength;
    size_t written = 0;
    while (srcLeft > 0) {
        // While counting, each round reuses the scratch space from its start and keeps only the
        // number of bytes produced.
        char* dst = out ? out + written : scratch;
        size_t dstLeft = out ? *outLength - written : sizeof scratch;
        char* const start = dst;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        written += static_cast<size_t>(dst - start);
        if (rc != static_cast<size_t>(-1))
            continue;
        // A full scratch buffer is no failure, as src has already moved on. 300 ASCII characters
        // from UTF-16 to UTF-8 count as 256 and then 44. In the writing pass the same error means
        // that the result does not fit, and ends in false.
        if (errno == E2BIG && !out)
            continue;
        // iconv leaves src at the character it stopped on. The skip is 2 bytes because a
        // replacement is passed only with UTF-16 input; a single left-over byte is skipped alone.
        // U+1F600, stored as D83D DE00, takes the 4-byte skip and so gives one "?" and not two.
        if ((errno == EILSEQ || errno == EINVAL) && unmappable) {
            size_t skip = srcLeft >= 2 ? 2 : srcLeft;
            if (srcLeft >= 4) {
                char16_t unit;
                std::memcpy(&unit, src, sizeof unit);
                char16_t next;
                std::memcpy(&next, src + 2, sizeof next);
                if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF)
                    skip = 4;
            }
            const size_t n = std::strlen(unmappable);
            // Counting adds the replacement's length without writing it, so both passes arrive at
            // the same total.
            if (out) {
                if (*outLength - written < n)
                    return false;
                std::memcpy(out + written, unmappable, n);
            }
            written += n;
            src += skip;
            srcLeft -= skip;
            continue;
        }
        return false;
    }
    *outLength = written;
    return true;
}

// The length first, then the conversion into a buffer of that length plus
// one.
std::string IconvConvert(const char* from, const char* to, const char* in, size_t inLength,
                         const char* unmappable = nullptr)
{
    if (!in || inLength == 0)
        return {};
    iconv_t cd = iconv_open(to, from);
    // iconv_open reports failure as -1 and not as null, and there is then no descriptor to close.
    if (cd == reinterpret_cast<iconv_t>(-1))
        return {};
    std::string result;
    size_t length = 0;
    if (IconvPass(cd, in, inLength, nullptr, &length, unmappable) && length > 0) {
        result.assign(length + 1, '\0');
        size_t written = length + 1;
        // The text is kept only if the second pass wrote exactly what the first one counted. The
        // spare byte is then cut off; on a mismatch the result is emptied, so no partial text gets
        // out.
        if (IconvPass(cd, in, inLength, result.data(), &written, unmappable) && written == length)
            result.resize(length);
        else
            result.clear();
    }
    iconv_close(cd);
    return result;
}

// The division drops an odd last byte: 5 bytes give 2 units. The bytes are copied, not
// reinterpreted, which avoids alignment and aliasing trouble.
std::u16string FromBytes(const std::string& bytes)
{
    std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
    return wide;
}

// strlen leaves out the terminator, so no NUL character ends up inside the converted string.
std::string NarrowToNarrow(const char* from, const char* to, const char* text)
{
    return text ? IconvConvert(from, to, text, std::strlen(text)) : std::string();
}

std::string WideToNarrow(const char* to, const char16_t* text, const char* unmappable)
{
    if (!text)
        return {};
    // The length is counted in 16-bit units, while iconv wants bytes, hence the multiplication.
    const size_t units = std::char_traits<char16_t>::length(text);
    return IconvConvert(kWide, to, reinterpret_cast<const char*>(text), units * sizeof(char16_t), unmappable);
}

}  // namespace

std::u16string AnsiToWide(const char* text)
{
    return FromBytes(NarrowToNarrow(kAnsiCodePage, kWide, text));
}

std::string WideToAnsi(const char16_t* text)
{
    return WideToNarrow(kAnsiCodePage, text, "?");
}

std::u16string Utf8ToWide(const char* text)
{
    return FromBytes(NarrowToNarrow(kUtf8, kWide, text));
}

std::string WideToUtf8(const char16_t* text)
{
    return WideToNarrow(kUtf8, text, nullptr);
}

std::string AnsiToUtf8(const char* text)
{
    // Goes by way of UTF-16: byte E9 becomes unit 00E9 and then bytes C3 A9. If the first step
    // fails, its empty string makes the second return empty as well.
    return WideToUtf8(AnsiToWide(text).c_str());
}

std::string Utf8ToAnsi(const char* text)
{
    // The two steps fail differently. Malformed UTF-8 empties the whole result, while a valid
    // character outside the code page, such as U+4E2D, only turns into "?".
    return WideToAnsi(Utf8ToWide(text).c_str());
}

// NULL brings malloc back. The hook is a plain global without a lock, so it may be changed only
// while no conversion is writing to memory.
TextOutputAllocFn SetTextOutputAllocForTest(TextOutputAllocFn alloc)
{
    TextOutputAllocFn old = g_outputAlloc;
    g_outputAlloc = alloc ? alloc : std::malloc;
    return old;
}

// Appends one piece of text and returns 0, or -1 when nothing was stored. A step of 0 marks a
// buffer that once failed to grow and makes later calls fail too, so text cannot resume after a
// gap. Capacity below used is refused, which keeps the subtraction below from wrapping.
int dtsOutputFun(void* context, const char* text, int length)
{
    auto* out = static_cast<TextOutputBuffer*>(context);
    if (!out || !text || length < 1 || (!out->buffer && out->capacity != 0) || out->capacity < out->used ||
        out->step == 0)
        return -1;
    const auto needed = static_cast<uint64_t>(length);
    if (needed > out->capacity - out->used) {
        // A buffer not yet allocated counts as 512 bytes, so with the initial step of 512 a first
        // piece of 100 bytes allocates 1024.
        const uint64_t oldCapacity = out->buffer ? out->capacity : 512;
        uint64_t capacity = oldCapacity;
        do
            capacity += out->step;
        while (capacity - out->used < needed);
        void* grown = capacity <= UINT32_MAX ? g_outputAlloc(capacity) : nullptr;
        uint64_t step = out->step;
        // When memory is short, smaller steps are tried as long as the piece still fits. With
        // capacity 4096, used 4000, needed 200 and step 4096, the sizes after 8192 are 6144, 5120,
        // 4608, 4352 and 4224; a step of 64 would leave only 160 bytes. A piece that needed
        // several steps is not retried.
        while (!grown && oldCapacity + step - out->used > needed && step > 1) {
            step /= 2;
            capacity = oldCapacity + step;
            if (capacity - out->used >= needed)
                grown = g_outputAlloc(capacity);
        }
        if (!grown) {
            QX_LOG(QX_LOG_NOTICE, "<dtsOutputFun> cannot allocate more memory for content extracted by dtSearch, it "
                                  "might causes that result does not correct.");
            // The text stored so far stays in the buffer, which still belongs to the owner of the
            // record.
            out->step = 0;
            return -1;
        }
        // On the first growth the old buffer may be null, which memcpy must not be given even for
        // zero bytes. The old block is freed only after its content has been copied.
        if (out->used)
            std::memcpy(grown, out->buffer, out->used);
        std::free(out->buffer);
        out->buffer = static_cast<uint8_t*>(grown);
        out->capacity = static_cast<uint32_t>(capacity);
        // Doubling the step keeps the number of copies low for long texts: 512, 1024, 2048 and so
        // on. It stops where the doubled value would pass half of UINT32_MAX. After a reduced
        // step, growth goes on from the smaller value.
        out->step = static_cast<uint32_t>(step * 2 > UINT32_MAX / 2 ? step : step * 2);
    }
    std::memcpy(out->buffer + out->used, text, needed);
    out->used += static_cast<uint32_t>(needed);
    return 0;
}

// Copies what is left when that is less than asked: 100 bytes at position 90 give 10 for a request
// of 64. The position is not advanced here; moving it is the job of dtsInputSeekFun.
uint32_t dtsInputReadFun(void* source, void* buffer, uint32_t count)
{
    auto* s = static_cast<TextExtractMemorySource*>(source);
    if (!s || !buffer || s->position >= s->size)
        return 0;
    const uint32_t n = count < s->size - s->position ? count : s->size - s->position;
    std::memcpy(buffer, s->data + s->position, n);
    return n;
}

// A negative position is ignored and the old one kept. One past the end is stored, and the next
// read then returns 0 before it subtracts.
void dtsInputSeekFun(void* source, int32_t position)
{
    if (source && position >= 0)
        static_cast<TextExtractMemorySource*>(source)->position = static_cast<uint32_t>(position);
}

TextExtractInputStream CloneInputStreamRecord(const TextExtractInputStream& source)
{
    TextExtractInputStream copy{};
    // The minimum keeps the copy inside both records; whatever a shorter source does not cover
    // stays zero.
    const size_t n = source.structSize == 0 ? 74 : std::min<size_t>(source.structSize, sizeof copy);
    std::memcpy(&copy, &source, n);
    // The copy has overwritten the size with the source's value, so it is set again for this
    // record.
    copy.structSize = sizeof copy;
    return copy;
}

bool IsXmlExtractableRow(uint16_t type, uint16_t subtype)
{
    // The subtype matters for type 4045 alone: 4045 with 3 passes and with 4 does not, while the
    // other four types pass with any subtype.
    return (type == 4045 && subtype >= 1 && subtype <= 3) || type == 1 || type == 4029 || type == 4 || type == 2;
}

bool IsSniffCandidateType(int code)
{
    return code == 0 || code == 1 || code == 13 || code == 22 || code == 87 || code == 103;
}

bool IsCadCandidateType(int code)
{
    return code == 1 || code == 103 || code == 111;
}

bool IsAcceptedSniffType(int result)
{
    return result >= 1 && result <= 135;
}

bool IsAcceptedCadType(int result)
{
    return result == 112 || result == 113 || result == 114;
}

// NULL and the empty string count as plain. Without the cast, bytes from 0x80 up would be negative
// where char is signed and would pass the test.
bool IsPlainAsciiText(const char* text)
{
    for (; text && *text; ++text)
        if (static_cast<unsigned char>(*text) >= 0x80)
            return false;
    return true;
}

// Zero means equal in both modes. The exact mode returns memcmp's signed order, the other only 0
// or 1, so its result cannot be used for sorting. Only A to Z are folded, whatever the locale.
// Both texts must have n readable bytes.
int32_t CompareTail(uint16_t exact, const char* a, const char* b, uint32_t n)
{
    if (exact)
        return std::memcmp(a, b, n);
    for (uint32_t i = 0; i < n; ++i) {
        auto fold = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
        if (fold(static_cast<unsigned char>(a[i])) != fold(static_cast<unsigned char>(b[i])))
            return 1;
    }
    return 0;
}

// Works in stages, each acting on the type the one before left: quick detection, full conversion
// for doubtful cases, sniffer, CAD signatures, name ending. True means that the stages ran, not
// that a type was found; fileType may still be -1.
bool CTextExtractWrapper::getType(int* pErr, const CMediaBase& media, int& fileType, int& fileClass,
                                  tagExtParams& params, const char*, const char* name)
{
    fileType = -1;
    fileClass = -1;
    if (Refused(pErr, false))
        return false;
    try {
        const bool isFile = media.GetType() == QX_MEDIA_FILE;
        const char* path = isFile ? static_cast<const char*>(media.GetData()) : nullptr;
        if (isFile)
            QX_LOG(QX_LOG_DETAIL, "get type for file %s", path);
        if (!LazyStart(pErr, params.pClassifyInfo))
            return false;
        // Held shared so that the clean-up waits for this call.
        QX_LOCK_SENTRY(lock, QxESync_RwLock, 4, QxELockAct_AcquireShared);
        // A clean-up may have unloaded the engine between the end of LazyStart and the grant of
        // this lock.
        if (!g_TextExtractLib.IsLoaded()) {
            *pErr = kNotLoaded;
            return false;
        }
        Job first(media, name, params.pClassifyInfo);
        first.DetectBuffer();
        first.output.outputFormat = kTxFormatUtf8;
        first.job.flags = kTxJustDetectType;
        const int16_t detected = Convert(first);
        // Uses a second Job, so nothing from the detection run carries over. The text goes into
        // the 16-byte buffer and is ignored; only the type id, or the first message code on
        // failure, is used.
        auto fullConversion = [&](int& type, int& cls, int32_t& code) {
            Job full(media, name, params.pClassifyInfo);
            full.DetectBuffer();
            full.output.outputFormat = kTxFormatUtf8;
            if (Convert(full) == 0) {
                LookUp(full.job.typeId, type, cls);
                return true;
            }
            code = full.error.FirstCode();
            return false;
        };
        // A failed detection that left no message is still looked up by its type id, just like a
        // successful one.
        if (detected == 0 || !first.error.HasCodes()) {
            if (LookUp(first.job.typeId, fileType, fileClass))
                QX_LOG(QX_LOG_DETAIL, "CTextExtractWrapper::getType(); type is %d.", fileType);
            // For these types and for class 2 the quick answer is checked by a full conversion.
            // The two exclusions matter only through the class: type 63 in class 2 keeps its quick
            // answer.
            if ((fileType == 111 || fileType == 61 || fileType == 19 || fileType == 33 || fileClass == 2) &&
                fileType != 63 && fileType != 125) {
                QX_LOG(QX_LOG_DETAIL, "CTextExtractWrapper::getType() not use dtsConvertJustDetectType get type again.");
                int type = 0, cls = 0;
                int32_t code = 0;
                if (fullConversion(type, cls, code)) {
                    QX_LOG(QX_LOG_DETAIL, "CTextExtractWrapper::getType(); type is %d.", type);
                    // A full conversion that says 111 changes nothing, so the detected type and
                    // class both stay.
                    if (type != 111) {
                        fileType = type;
                        fileClass = cls;
                    }
                } else {
                    QX_LOG(QX_LOG_WARNING, "CTextExtractWrapper::getType(); fPGetText error, msg from dtSearch is[%d].",
                           code);
                    // An encrypted document gets class 5 but normally keeps the type found by
                    // detection; 128 replaces it when the option is off. The option is read
                    // without the message's own values.
                    if (code == kTxMessageEncrypted) {
                        fileClass = 5;
                        if (!GetOptionBool("KeepOriginTypeForEncryptedFile", true, nullptr))
                            fileType = 128;
                    }
                }
            }
        } else {
            QX_LOG(QX_LOG_WARNING,
                   "CTextExtractWrapper::getType() fPGetText error, msg from dtSearch is[%d], not use "
                   "dtsConvertJustDetectType get type again.",
                   first.error.FirstCode());
            int type = 0, cls = 0;
            int32_t code = 0;
            if (fullConversion(type, cls, code)) {
                fileType = type;
                fileClass = cls;
            } else {
                QX_LOG(QX_LOG_WARNING, "CTextExtractWrapper::getText(); fPGetText error, msg from dtSearch is[%d].",
                       code);
                // No type was detected on this path, so an encrypted document gets 0. Since 0 is a
                // sniff candidate, the sniffer below may still name a type.
                if (code == kTxMessageEncrypted) {
                    fileClass = 5;
                    fileType = 0;
                }
            }
        }
        FileTypeSniffer* sniffer = g_pFileTypeSniffer;
        // For file media this pointer is the path and not content, which is why the calls below
        // choose their arguments by isFile.
        const auto* bytes = static_cast<const uint8_t*>(media.GetData());
        const auto size = static_cast<uint32_t>(media.GetSize());
        if (IsSniffCandidateType(fileType) && sniffer) {
            SniffResult result{0, static_cast<uint32_t>(fileType)};
            const int32_t rc = isFile ? sniffer->SniffPath(&result, path, QX_MEDIA_FILE)
                                      : sniffer->SniffMedia(&result, bytes, media.GetType(), size);
            if (rc == 0 && IsAcceptedSniffType(static_cast<int>(result.type))) {
                fileType = static_cast<int>(result.type);
                fileClass = static_cast<int>(result.fileClass);
            }
            // Class 5 is taken over for these types even if the sniffer's type was not accepted
            // above.
            if ((fileType == 87 || fileType == 22 || fileType == 13) && result.fileClass == 5)
                fileClass = 5;
        }
        // Looks at the type as the sniffer left it, so a type 1 it has just reported is scanned
        // too. Only 112, 113 and 114 may replace the type.
        if (IsCadCandidateType(fileType) && sniffer) {
            SniffResult result{0, 0};
            // A path is passed with size 0, and the media type tells the two forms apart.
            const int32_t rc = sniffer->ScanCadSignatures(&result, isFile ? reinterpret_cast<const uint8_t*>(path) : bytes,
                                                          media.GetType(), isFile ? 0 : size);
            if (rc == 0 && IsAcceptedCadType(static_cast<int>(result.type))) {
                fileType = static_cast<int>(result.type);
                fileClass = static_cast<int>(result.fileClass);
            }
        }
        // The ending is taken from the path for a file and from the name for memory; a NULL name
        // simply does not match.
        if (fileType == 37 && EndsWithNoCase(isFile ? path : name, ".accdt")) {
            fileClass = 6;
            fileType = 80;
        }
        // Applies to memory only: type 1 named "list.csv" becomes 47 and its class stays as it
        // was.
        if (fileType == 1 && !isFile && EndsWithNoCase(name, ".csv"))
            fileType = 47;
        return true;
    } catch (const std::exception&) {
        *pErr = kException;
        QX_LOG(QX_LOG_ERROR, "CTextExtractWrapper::getType(); fPGetText exception ");
        return false;
    }
}

// The charset is set before any check, so it reads UTF-8 after a failure as well. Text goes to
// memoryOutput when that is given and to outputPath otherwise. A conversion that fails midway can
// leave part of its text in memoryOutput.
bool CTextExtractWrapper::getText(int* pErr, const CMediaBase& media, const char* outputPath, const char*,
                                  cString& outputCharset, tagExtParams& params, const char* name,
                                  TextOutputBuffer* memoryOutput, bool asXml)
{
    outputCharset = "UTF-8";
    if (Refused(pErr, true))
        return false;
    try {
        const uint32_t format = asXml ? kTxFormatXml : kTxFormatUtf8;
        QX_LOG(QX_LOG_DETAIL, "Set the dtSearch outputFormat as %s", asXml ? "it_ContentAsXml" : "it_UTF8");
        if (!LazyStart(pErr, params.pClassifyInfo))
            return false;
        QX_LOCK_SENTRY(lock, QxESync_RwLock, 4, QxELockAct_AcquireShared);
        if (!g_TextExtractLib.IsLoaded()) {
            *pErr = kNotLoaded;
            return false;
        }
        Job job(media, name, params.pClassifyInfo);
        job.output.outputFormat = format;
        if (memoryOutput) {
            job.output.callback = dtsOutputFun;
            job.output.callbackContext = memoryOutput;
        } else {
            job.output.outputFile = outputPath;
        }
        // A spent budget counts as the engine's own time-out.
        int16_t result = -1;
        int32_t code = kTxMessageTimedOut;
        bool hasCode = true;
        // The budget is read after the start and the wait for the lock, so the limit reflects what
        // is left at this point. With nothing left the engine is not called and the presets above
        // decide the error.
        if (TimeLimit(job.job.timeLimitMs)) {
            result = Convert(job);
            code = job.error.FirstCode();
            hasCode = job.error.HasCodes();
        }
        if (result < 0 && hasCode)
            QX_LOG(QX_LOG_WARNING, "CTextExtractWrapper::getText(); fPGetText error, msg code from dtSearch is[%ld].",
                   static_cast<long>(code));
        // Any result but 0 is a failure, positive ones included. A failure without a message has
        // code 0 and so ends as kConvertFailed.
        if (result != 0) {
            *pErr = code == kTxMessageEncrypted ? kEncrypted : code == kTxMessageTimedOut ? kTimedOut : kConvertFailed;
            QX_LOG(QX_LOG_WARNING, "CTextExtractWrapper::getText(); fPGetText error, return code=[%d].", result);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        *pErr = kException;
        QX_LOG(QX_LOG_ERROR, "CTextExtractWrapper::getText(); fPGetText exception ");
        return false;
    }
}

// The folder is created before the option is read, so a true return with an empty folder is normal
// when the option is off. A folder made here is not removed on a later failure.
bool CTextExtractWrapper::ExtractContainerOneLayer(int* pErr, const CMediaBase& media, const char* outputFolder,
                                                   tagExtParams& params, const char*)
{
    if (Refused(pErr, false))
        return false;
    try {
        // A folder that already exists may hold anything: only a new one is written into.
        if (!outputFolder || !*outputFolder || ::mkdir(outputFolder, 0700) != 0) {
            *pErr = kNoContainerFolder;
            return false;
        }
        if (!GetOptionBool("DLP_EnableScanContainerEmbedFile", false, MessageOptions(params.pClassifyInfo))) {
            QX_LOG(QX_LOG_DETAIL, "Not enable the container embed file scan...");
            return true;
        }
        if (!LazyStart(pErr, params.pClassifyInfo))
            return false;
        QX_LOCK_SENTRY(lock, QxESync_RwLock, 4, QxELockAct_AcquireShared);
        if (!g_TextExtractLib.IsLoaded()) {
            *pErr = kNotLoaded;
            return false;
        }
        Job job(media, nullptr, params.pClassifyInfo);
        TextExtractContainer container{};
        container.structSize = sizeof container;
        container.mode = 6;
        container.outputFolder = outputFolder;
        job.job.container = &container;
        job.job.flags = kTxExtractContainerItems;
        job.output.outputFormat = kTxFormatUtf8;
        job.DetectBuffer();
        const int16_t result = Convert(job);
        if (result < 0 && job.error.HasCodes()) {
            // Ends the text before it is logged with %s. HasCodes is true only if the arrays were
            // allocated, so the index is 8191 and not -1.
            job.error.info.messageText[job.error.info.textBufferSize - 1] = '\0';
            QX_LOG(QX_LOG_WARNING, "CTextExtractWrapper::getText(); fPGetText error, msg from dtSearch is[%s].",
                   job.error.info.messageText);
        }
        // No time limit is set for this job, and a time-out code gets no error of its own: it ends
        // as kConvertFailed.
        if (result != 0) {
            *pErr = job.error.FirstCode() == kTxMessageEncrypted ? kEncrypted : kConvertFailed;
            QX_LOG(QX_LOG_WARNING, "CTextExtractWrapper::ExtractContainerOneLayer(); fPGetText error, return code=[%d].",
                   result);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        *pErr = kException;
        QX_LOG(QX_LOG_ERROR, "CTextExtractWrapper::getType(); fPGetText exception ");
        return false;
    }
}
