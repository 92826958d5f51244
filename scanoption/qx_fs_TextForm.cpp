/*
 * Turns a scan option into its text form and back. For writing, the settings tree first goes to a
 * private temporary file; the header length is computed before any output, and then header lines
 * and file lines pass through one TextSink into standard output, a replaced file or a memory
 * buffer. For reading, ImportFromString parses the header into views of the caller's text, parses
 * the body from the stated offset on, and pairs filter lines with folders by order. Malformed
 * headers and failed writes throw; several other failures only return false or null.
 */
#include "scanoption/qx_fs_TextForm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "settings/qx_fs_SpamImport.h"
#include "int_common/src/QxError.h"
#include "int_common/src/ReadBuf.h"
#include "int_common/src/c_ini_2_reg.h"
#include "int_common/src/c_reg_2_ini.h"
#include "int_common/src/qxHex.h"
#include "int_common/src/qxLog.h"
#include "int_common/src/win32/win32_FileHandler.h"
#include "int_common/src/TempFileNames.h"
#include "platform/qx_file.h"
#include "expr/qx_fs_Alloc.h"
#include "settings/qx_fs_FilterHolder.h"
#include "settings/qx_fs_NativeSetting.h"
#include "scanoption/qx_fs_ScanOption.h"

namespace {

// The checks below stop the build when the comment's length or the marker's place in it no longer
// fits the rule-file constants.
constexpr std::string_view kComment(QX_TEXT_FORM_COMMENT);
static_assert(kComment.size() == QX_RULE_FILE_MARKER_SPAN);
static_assert(kComment.substr(13, sizeof QX_RULE_FILE_MARKER - 1) == QX_RULE_FILE_MARKER);

constexpr uint32_t kNoTempName = 0x17;
constexpr uint32_t kOpenFailed = 0x18;
constexpr uint32_t kWriteFailed = 5;
constexpr uint32_t kMalformed = 0x1305;
constexpr uint32_t kTypeFilter = 2;
// headerLength and writeText must agree on these three widths, or the body no longer starts at the
// stated offset. The id's 47 characters are sixteen two-digit values and the fifteen commas
// between them, 32 + 15.
constexpr uint32_t kDigitsOfLength = 16;
constexpr uint32_t kIdTextLength = 47;
constexpr uint32_t kPositionLength = 5;

// ---- Writing ----

// Nothing in the text form is escaped: these would start a new field or line.
bool breaksLine(const char* text)
{
    return text && std::strpbrk(text, "\t\r\n") != nullptr;
}

// Adds up the bytes that writeText puts before the body, so the two must change together. The sum
// has 64 bits to let checkedHeaderLength see a value too large for 32. The name "abc", the charset
// "UTF-8" and no filter give 16 + 3 + 1 + 5 + 2 = 27.
uint64_t headerLength(const CQxSScanOption& option)
{
    uint64_t length = kDigitsOfLength + static_cast<uint64_t>(option.m_strName.length) + 1 +
                      static_cast<uint64_t>(option.m_strCharset.length) + 2;
    for (uint32_t i = 0; i < option.m_vecFilterOption.GetCount(); ++i) {
        const tagQxSFilterOption* holder = option.m_vecFilterOption.GetAt(i);
        // A null entry adds nothing to the length; writeText throws on one instead of leaving its
        // line out.
        if (!holder)
            continue;
        // A filter named "Spam" with charset "utf-8" adds 47 + 1 + 4 + 1 + 5 + 1 + 5 + 2 = 66.
        length += kIdTextLength + 1 + std::strlen(holder->strFilterName ? holder->strFilterName : "") + 1 +
                  std::strlen(holder->strCharset ? holder->strCharset : "") + 1 + kPositionLength + 2;
    }
    return length;
}

// Must run before the text is written: a TAB inside a name would shift the fields that readHeader
// cuts, and a line break would end the line early.
void refuseLineBreaks(const CQxSScanOption& option)
{
    bool bad = breaksLine(option.m_strName.data) || breaksLine(option.m_strCharset.data);
    for (uint32_t i = 0; !bad && i < option.m_vecFilterOption.GetCount(); ++i) {
        const tagQxSFilterOption* holder = option.m_vecFilterOption.GetAt(i);
        bad = holder && (breaksLine(holder->strFilterName) || breaksLine(holder->strCharset));
    }
    if (bad) {
        QX_LOG(QX_LOG_ERROR, "A name or charset of the scan option holds a TAB or a line break");
        QX_THROW(kMalformed);
    }
}

// The private temporary file of one dump or save, removed on every way out.
struct TempFile {
    cString name;
    ~TempFile()
    {
        if (name.length)
            std::remove(name.data);
    }
};

struct RootFree {
    void operator()(tagQxSRoot* root) const { qx_FreeSettingRoot(root); }
};

// The body in the temporary file; false when there is no tree to write.
bool writeBody(const CQxSScanOption& option, TempFile& temp)
{
    // The name is stored in the caller's TempFile at once, so the file is removed even when a
    // later step here throws.
    temp.name = CFileHandler::GetUniqueTempFile("OPT");
    if (temp.name.length == 0)
        QX_THROW(kNoTempName);
    std::unique_ptr<tagQxSRoot, RootFree> root(option.GetNativeSetting());
    if (!root || !root->topFolder)
        return false;
    refuseLineBreaks(option);
    c_reg_2_ini body(root.get(), temp.name.data, QX_TEXT_FORM_COMMENT, 0);
    switch (body.GetResult()) {
    case QxIniSave::Saved:
        return true;
    case QxIniSave::BadText:
        QX_THROW(kMalformed);
    default:
        QX_THROW(kWriteFailed);
    }
}

// The memory buffer's size and the "%016u" field both need the length as a 32-bit number, so a
// larger one is refused, not cut.
uint32_t checkedHeaderLength(const CQxSScanOption& option)
{
    const uint64_t length = headerLength(option);
    if (length > UINT32_MAX)
        QX_THROW(kWriteFailed);
    return static_cast<uint32_t>(length);
}

// Lets writeText produce the same bytes for a file, standard output and memory. Put reports
// failure by its result, which put turns into an exception.
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual bool Put(const cString& text) = 0;
};

class WriterSink final : public TextSink {
public:
    explicit WriterSink(f_write_text_file& writer) : writer(writer) {}
    bool Put(const cString& text) override { return writer.Write(text.data); }

private:
    f_write_text_file& writer;
};

class MemorySink final : public TextSink {
public:
    MemorySink(char* buffer, uint32_t capacity) : writer(buffer, capacity) {}
    bool Put(const cString& text) override { return writer.WriteLine(text, false); }

private:
    CMemWriteBuffer writer;
};

void put(TextSink& sink, const cString& text)
{
    if (!sink.Put(text))
        QX_THROW(kWriteFailed);
}

// The header lines, then the temporary file's lines unchanged.
void writeText(const CQxSScanOption& option, uint32_t length, const TempFile& temp, TextSink& sink)
{
    // The lines written before the body must come to exactly length bytes, as headerLength counted
    // them.
    cString line;
    // A length of 93 is written as 0000000000000093. A 32-bit value has at most ten digits, so the
    // field stays 16 wide.
    line.Format("%016u", length);
    put(sink, line);
    line.Format("%s\t%s\r\n", option.m_strName.data, option.m_strCharset.data);
    put(sink, line);
    for (uint32_t i = 0; i < option.m_vecFilterOption.GetCount(); ++i) {
        const tagQxSFilterOption* holder = option.m_vecFilterOption.GetAt(i);
        if (!holder)
            QX_THROW(kWriteFailed);
        char position[16];
        // Positions count from 1, so the first filter gets 00001. The cut after this call keeps
        // the field at the five characters headerLength allows for.
        std::snprintf(position, sizeof position, "%05d", static_cast<int>(i + 1));
        position[kPositionLength] = '\0';
        line = qx_fs_GuidToHexText(&holder->fUUID);
        line += '\t';
        line += holder->strFilterName ? holder->strFilterName : "";
        line += '\t';
        line += holder->strCharset ? holder->strCharset : "";
        line += '\t';
        line += position;
        line += "\r\n";
        put(sink, line);
    }
    // The optional keeps the try block around the opening alone; errors from reading the lines are
    // not reported as kOpenFailed.
    std::optional<f_read_text_file> body;
    try {
        body.emplace(temp.name.data);
    } catch (const std::runtime_error&) {
        QX_THROW(kOpenFailed);
    }
    while (body->ReadLine(line))
        put(sink, line);
}

// Writes beside the target and puts the new file in its place only once it
// is complete, so a failed dump leaves the old file as it was.
class f_write_text_replace final : public f_write_text_file {
public:
    // Throws std::runtime_error "Open file error." when the new file cannot
    // be made.
    explicit f_write_text_replace(const char* path);
    ~f_write_text_replace() override;

    // Flushes, closes and renames; false when any of them fails.
    bool Commit();

private:
    cString target;
    cString temp;
};

// The destructor does not run when a constructor throws, so each failure after the file is made
// must close and unlink it here.
f_write_text_replace::f_write_text_replace(const char* path) : target(path ? path : "")
{
    struct stat st;
    // A file cannot be renamed onto a directory, so such a target is refused before a new file is
    // made.
    if (target.length == 0 || (stat(target.data, &st) == 0 && S_ISDIR(st.st_mode)))
        throw std::runtime_error("Open file error.");
    // Being beside the target keeps Commit's rename within one file system, where it replaces the
    // name in a single step.
    const int fd = qx_OpenSiblingTempFile(target.data, "qxopt", temp);
    if (fd < 0) {
        temp = "";
        throw std::runtime_error("Open file error.");
    }
    // A file that is replaced keeps its permissions.
    if (stat(target.data, &st) == 0 && S_ISREG(st.st_mode))
        fchmod(fd, st.st_mode & 07777);
    // From here on the stream owns fd; only when fdopen fails must the descriptor be closed on its
    // own.
    fp = fdopen(fd, "wb");
    if (!fp) {
        close(fd);
        unlink(temp.data);
        temp = "";
        throw std::runtime_error("Open file error.");
    }
}

// After a successful Commit both fp and temp are empty and nothing is left to do. Otherwise the
// unfinished file is closed and removed, and the target stays as it was.
f_write_text_replace::~f_write_text_replace()
{
    if (fp) {
        std::fclose(fp);
        fp = nullptr;
    }
    if (temp.length)
        unlink(temp.data);
}

// Call it once, on an open stream: fp is null afterwards, whatever the result.
bool f_write_text_replace::Commit()
{
    // The data is forced to disk before the rename, so the target's name does not pass to a file
    // whose contents could still be lost.
    bool ok = std::fflush(fp) == 0 && fsync(fileno(fp)) == 0;
    // Closed even after a failed flush, because fclose frees the stream and can report a late
    // write error itself.
    if (std::fclose(fp) != 0)
        ok = false;
    fp = nullptr;
    if (!ok || std::rename(temp.data, target.data) != 0) {
        QX_LOG(QX_LOG_ERROR, "Cannot write the scan option to %s, errno %d", target.data, errno);
        return false;
    }
    temp = "";
    return true;
}

// ---- Reading ----

struct FilterLine {
    // The views point into the text given to ImportFromString and are valid only as long as that
    // text.
    std::string_view name;
    std::string_view charset;
    tagQxUuidStruc id;
};

struct Header {
    uint64_t length = 0;  // where the body begins
    std::string_view name;
    std::string_view charset;
    std::vector<FilterLine> filters;
};

[[noreturn]] void malformed(const char* what)
{
    QX_LOG(QX_LOG_ERROR, "Malformed scan option text: %s", what);
    QX_THROW(kMalformed);
}

std::string_view stripRight(std::string_view line)
{
    const size_t end = line.find_last_not_of(" \t\r\n");
    return end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1);
}

// Cuts the text before the next TAB off line; false when there is none.
bool cutField(std::string_view& line, std::string_view& field)
{
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return false;
    field = line.substr(0, tab);
    line.remove_prefix(tab + 1);
    return true;
}

Header readHeader(std::string_view text)
{
    Header header;
    if (text.size() < kDigitsOfLength)
        malformed("shorter than its header length");
    for (uint32_t i = 0; i < kDigitsOfLength; ++i) {
        if (text[i] < '0' || text[i] > '9')
            malformed("the header length is not 16 digits");
        // Sixteen decimal digits stay below 10^16, so the 64-bit value cannot overflow.
        header.length = header.length * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    // This check keeps the substr calls that use the length, here and in ImportFromString, within
    // the text.
    if (header.length < kDigitsOfLength || header.length > text.size())
        malformed("the header length lies outside the text");
    // With a length of 27 the block is the 11 bytes from offset 16 up to the body.
    std::string_view block = text.substr(kDigitsOfLength, header.length - kDigitsOfLength);
    bool first = true;
    while (!block.empty()) {
        const size_t lf = block.find('\n');
        // Without a LF, substr takes the rest of the block, so the last header line need not end
        // in one.
        std::string_view line = stripRight(block.substr(0, lf));
        block.remove_prefix(lf == std::string_view::npos ? block.size() : lf + 1);
        if (first) {
            if (!cutField(line, header.name))
                malformed("the scan option's line has no TAB");
            header.charset = line;
            first = false;
            continue;
        }
        FilterLine filter;
        std::string_view idText;
        // What remains in line after the three cuts is the position. It is not read, because
        // filters are matched to folders by the order of their lines.
        if (!cutField(line, idText) || !cutField(line, filter.name) || !cutField(line, filter.charset))
            malformed("a filter line has fewer than three TABs");
        if (!qx_fs_HexTextToGuid(cString(std::string(idText)), &filter.id))
            malformed("a filter id is not 16 hexadecimal values");
        header.filters.push_back(filter);
    }
    if (first)
        malformed("the scan option's line is missing");
    return header;
}

// Parses the "_%05d" suffix of a filter folder's name; false for any other.
bool folderPosition(const char* name, uint32_t& position)
{
    // The last underscore counts, so "My_Filter_00003" gives 3.
    const char* underscore = name ? std::strrchr(name, '_') : nullptr;
    if (!underscore)
        return false;
    const char* digits = underscore + 1;
    const size_t n = std::strlen(digits);
    // Ten digits are enough for a 32-bit value and keep strtoull far from overflow; the range test
    // after it refuses values such as 9999999999.
    if (n < kPositionLength || n > 10 || std::strspn(digits, "0123456789") != n)
        return false;
    const unsigned long long value = std::strtoull(digits, nullptr, 10);
    if (value > UINT32_MAX)
        return false;
    // Printing the value again admits one spelling per position: "00012" and "123456" pass, while
    // "000012" fails because 12 is printed with five digits.
    char again[16];
    std::snprintf(again, sizeof again, "%05llu", value);
    if (std::strcmp(again, digits) != 0)
        return false;
    position = static_cast<uint32_t>(value);
    return true;
}

// The filter folders under the top folder by their position; the first of
// a position counts.
std::map<uint32_t, const tagQxSFolder*> filterFolders(const tagQxSRoot* root)
{
    // The folders belong to the tree under root, so the map must not be used after that tree is
    // gone.
    std::map<uint32_t, const tagQxSFolder*> folders;
    // The top folder may consist of several parts linked by next. Child nodes are untyped, so the
    // tag must be tested before the cast.
    for (const tagQxSFolder* part = root->topFolder; part; part = part->next)
        for (const void* node : part->child) {
            uint32_t position;
            if (qxreg_Tag(node) == QXREG_TAG_FOLDER &&
                folderPosition(static_cast<const tagQxSFolder*>(node)->name, position))
                folders.emplace(position, static_cast<const tagQxSFolder*>(node));
        }
    return folders;
}

// Releases the option first and then the holder's own block, which came from qx_fs_Calloc. Null is
// accepted.
void freeHolder(tagQxSFilterOption* holder)
{
    if (!holder)
        return;
    qx_fs_ReleaseFilterOption(holder);
    std::free(holder);
}

// Runs f and turns a failed container allocation into kWriteFailed; other exceptions, such as
// those from malformed, pass through.
template <typename F>
auto withMapMemory(F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        QX_THROW(kWriteFailed);
    }
}

}  // namespace

bool f_write_text_stdout::Write(const char* text)
{
    return std::printf("%s", text ? text : "") >= 0;
}

uint32_t qx_fs_HexTextToUInt(const char* text)
{
    // Each digit shifts the value by four bits: "1F" gives 31, and of more than eight digits the
    // last eight remain.
    uint32_t value = 0;
    for (const char* p = text; p && *p; ++p) {
        const int digit = qx_HexDigitValue(static_cast<unsigned char>(*p));
        if (digit < 0)
            break;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

bool qx_fs_HexTextToGuid(const cString& text, tagQxUuidStruc* id)
{
    if (!id || !text.data)
        return false;
    // Filled first and copied at the end, which keeps *id unchanged when a later value is bad.
    uint8_t bytes[sizeof(tagQxUuidStruc)];
    std::string_view rest(text.data, static_cast<size_t>(text.length));
    for (size_t i = 0; i < sizeof bytes; ++i) {
        const size_t comma = rest.find(',');
        const std::string_view value = rest.substr(0, comma);
        const bool last = i + 1 == sizeof bytes;
        // The sixteenth value must have no comma after it and each earlier one must have one, so
        // 15 values and 17 values both fail.
        if (value.empty() || value.size() > 8 || value.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos ||
            last != (comma == std::string_view::npos))
            return false;
        char digits[9] = {};
        value.copy(digits, value.size());
        // A value may be wider than a byte: "1ff" gives 0xFF.
        bytes[i] = static_cast<uint8_t>(qx_fs_HexTextToUInt(digits) & 0xFF);
        rest.remove_prefix(last ? rest.size() : comma + 1);
    }
    std::memcpy(static_cast<void*>(id), bytes, sizeof bytes);
    return true;
}

uint32_t CQxSScanOption::GetHeaderLength() const
{
    return static_cast<uint32_t>(headerLength(*this));
}

// A null path means standard output. The tree is saved to the temporary file before the target is
// opened, so an option without a tree returns false and leaves the target alone.
bool CQxSScanOption::Dump(const char* path) const
{
    TempFile temp;
    if (!writeBody(*this, temp))
        return false;
    const uint32_t length = checkedHeaderLength(*this);
    f_write_text_stdout toStdout;
    std::optional<f_write_text_replace> toFile;
    if (path) {
        try {
            toFile.emplace(path);
        } catch (const std::runtime_error&) {
            QX_THROW(kOpenFailed);
        }
    }
    WriterSink sink(toFile ? static_cast<f_write_text_file&>(*toFile) : toStdout);
    writeText(*this, length, temp, sink);
    // Buffered output can still fail at this point, so the flush of stdout is tested just like
    // Commit.
    if (toFile ? !toFile->Commit() : std::fflush(stdout) != 0)
        QX_THROW(kWriteFailed);
    return true;
}

// The caller owns the result and must release it with std::free, the deleter that guards the
// buffer until the text is complete.
char* CQxSScanOption::SaveToString() const
{
    TempFile temp;
    if (!writeBody(*this, temp))
        return nullptr;
    const uint32_t length = checkedHeaderLength(*this);
    // Added up in 64 bits, so that the test below sees a sum that 32 bits would wrap.
    const uint64_t capacity = static_cast<uint64_t>(length) +
                              static_cast<uint64_t>(CFileHandler::GetTextFileSize(temp.name.data)) + 16;
    if (capacity > UINT32_MAX)
        QX_THROW(kWriteFailed);
    std::unique_ptr<char, decltype(&std::free)> text(static_cast<char*>(qx_fs_Calloc(capacity, 1)), &std::free);
    if (!text)
        QX_THROW(kWriteFailed);
    MemorySink sink(text.get(), static_cast<uint32_t>(capacity));
    writeText(*this, length, temp, sink);
    return text.release();
}

// Needs an unprepared option without filters or ids. Unsuitable options, a body with another root
// and failed allocation or composition return false; a malformed header or a missing folder
// throws.
bool CQxSScanOption::ImportFromString(const char* text)
{
    if (IsPrepared() || !text || !*text)
        return false;
    const std::string_view all(text);
    const Header header = withMapMemory([&] { return readHeader(all); });
    m_strName.Assign(header.name.data(), static_cast<int32_t>(header.name.size()));
    m_strCharset.Assign(header.charset.data(), static_cast<int32_t>(header.charset.size()));
    if (m_vecFilterOption.GetCount() || !m_mapIds.empty())
        return false;
    const std::string_view bodyText = all.substr(header.length);
    if (bodyText.size() > UINT32_MAX)
        malformed("the body is too long");
    c_ini_2_reg_mem body(bodyText.data(), static_cast<uint32_t>(bodyText.size()), true);
    if (!body.root || body.root->tag != QXREG_TAG_ROOT || std::strcmp(body.root->name, "qxreg") != 0)
        return false;
    // Lines are paired from index 0: the first filter line needs a folder ending in "_00000", the
    // second one ending in "_00001". Folders without a line are ignored.
    const auto folders = withMapMemory([&] { return filterFolders(body.root); });
    // Every line must have its folder before anything is taken over.
    for (size_t i = 0; i < header.filters.size(); ++i)
        if (!folders.count(static_cast<uint32_t>(i)))
            malformed("a filter line has no folder");

    for (size_t i = 0; i < header.filters.size(); ++i) {
        const FilterLine& line = header.filters[i];
        // The views are not NUL-terminated, so the C strings passed on need copies.
        const std::string name(line.name), charset(line.charset);
        // Until AddFilter accepts the record, holder and record belong to this loop, and each exit
        // before that must free them here.
        auto* holder = static_cast<tagQxSFilterOption*>(qx_fs_Calloc(1, sizeof(tagQxSFilterOption)));
        if (!holder) {
            Clear();
            return false;
        }
        bool composed;
        try {
            composed = qx_fs_ComposeFilterOptionFromFolder(holder, folders.at(static_cast<uint32_t>(i)), name.c_str(),
                                                           charset.c_str(), &line.id);
        } catch (...) {
            // A spam filter's import error reaches the caller, with nothing half-built left.
            std::free(holder);
            Clear();
            throw;
        }
        // A failed composition and a failed allocation share one way out, as record is null in
        // both.
        auto* record = composed ? static_cast<tagQxData*>(qx_fs_Malloc(sizeof(tagQxData))) : nullptr;
        if (!record) {
            freeHolder(holder);
            Clear();
            return false;
        }
        record->mType = kTypeFilter;
        record->mpData = holder;
        // A repeated id keeps the earlier filter; the option frees this one.
        if (!AddFilter(record)) {
            freeHolder(holder);
            std::free(record);
            Clear();
            return false;
        }
    }
    return true;
}
