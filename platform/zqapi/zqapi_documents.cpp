/*
 * Turns in-memory OLE2, MIME, TNEF and PDF content into named parts, and types an OLE2 file by its
 * stream names. Both OLE2 entry points open the bytes through OpenOle and share PairOfChildren;
 * MIME parts come from a recursive walk of the parsed message. The listing functions append to the
 * caller's vector without clearing it and add nothing when they return false; true with nothing
 * added means the content opened but gave no parts. libgsf and GMime are pinned in memory and
 * started once, on first use.
 */
#include "platform/zqapi/zqapi_documents.h"

#include <dlfcn.h>
#include <gmime/gmime.h>
#include <gsf/gsf.h>
#include <poppler-document.h>
#include <poppler-embedded-file.h>
// ytnef.h declares its functions without C linkage.
extern "C" {
#include <ytnef.h>
}

#include <cstring>
#include <memory>
#include <mutex>

namespace {

constexpr const char* kNoName = "NONAMEFL";

// GMime and libgsf register GObject types, and libgobject never unloads:
// were they unloaded with the stand-in, a later load would find the type
// registry pointing into unmapped code. So they stay loaded once used.
void KeepResident(void* symbol)
{
    // RTLD_NOLOAD finds the library already mapped instead of loading one, and RTLD_NODELETE pins
    // it, so the returned handle needs no dlclose.
    Dl_info info{};
    if (dladdr(symbol, &info) && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

std::once_flag gsfOnce, gmimeOnce;

void StartGsf()
{
    std::call_once(gsfOnce, [] {
        KeepResident(reinterpret_cast<void*>(&gsf_init));
        gsf_init();
    });
}

void StartGmime()
{
    std::call_once(gmimeOnce, [] {
        KeepResident(reinterpret_cast<void*>(&g_mime_init));
        // This is a GIO function, so the call pins GIO's library file as well as GMime's.
        KeepResident(reinterpret_cast<void*>(&g_memory_input_stream_new));
        g_mime_init();
    });
}

// Gives up one reference, so a GPtr may hold only an object its holder owns; borrowed objects,
// such as the parts inside a multipart, stay raw pointers.
struct Unref {
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

GPtr<GsfInfile> OpenOle(const std::string& bytes)
{
    StartGsf();
    // The input reads straight from bytes, uncopied, and FALSE keeps libgsf from freeing them, so
    // bytes must outlive the returned file. That file keeps its own hold on the input, which may
    // therefore be released on return.
    GPtr<GsfInput> input(gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                              static_cast<gsf_off_t>(bytes.size()), FALSE));
    if (!input)
        return nullptr;
    GError* error = nullptr;
    GsfInfile* ole = gsf_infile_msole_new(input.get(), &error);
    if (error)
        g_error_free(error);
    return GPtr<GsfInfile>(ole);
}

// libgsf hands out OLE2 streams as infile objects too, so the type check alone does not tell them
// apart: a stream reports -1 children, while an empty storage reports 0 and still counts.
bool IsStorage(GsfInput* child)
{
    return GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
}

bool ReadStream(GsfInput* stream, std::string& out)
{
    gsf_off_t size = gsf_input_size(stream);
    if (size < 0)
        return false;
    out.resize(static_cast<size_t>(size));
    for (gsf_off_t done = 0; done < size;) {
        // Reads at most 64 KiB at a time: 150000 bytes come as 65536, 65536 and 18928.
        // gsf_input_read gives the full count or null, so done can advance by n.
        size_t n = static_cast<size_t>(std::min<gsf_off_t>(size - done, 65536));
        if (!gsf_input_read(stream, n, reinterpret_cast<guint8*>(&out[static_cast<size_t>(done)])))
            return false;
        done += static_cast<gsf_off_t>(n);
    }
    return true;
}

// Word, Excel and PowerPoint by their main stream, an Outlook item by its
// property streams, anything else (an encrypted OOXML package among them)
// as another OLE2 file.
ZQTYPEPAIR PairOfChildren(GsfInfile* storage)
{
    ZQTYPEPAIR pair = zqdt::kOleOther;
    for (int i = 0, n = gsf_infile_num_children(storage); i < n; ++i) {
        const char* name = gsf_infile_name_by_index(storage, i);
        if (!name)
            continue;
        if (std::strcmp(name, "WordDocument") == 0)
            return zqdt::kOleWord;
        if (std::strcmp(name, "Workbook") == 0 || std::strcmp(name, "Book") == 0)
            return zqdt::kOleExcel;
        if (std::strcmp(name, "PowerPoint Document") == 0)
            return zqdt::kOlePowerPoint;
        // An Outlook match is only noted and the loop goes on, so a main stream found later still
        // wins. Twelve characters are compared because the rest of the name varies.
        if (std::strncmp(name, "__substg1.0_", 12) == 0)
            pair = zqdt::kOleOutlook;
    }
    return pair;
}

// A packaged file: size, a 2-byte kind, label and file name as C texts, two
// 2-byte fields, the command as a counted text, then the counted data.
bool UnwrapOle10Native(const std::string& stream, std::string& label, std::string& data)
{
    // Starts behind the size and kind, at byte 6. A label "a.txt" fills bytes 6 to 10 with its NUL
    // at 11, so the file name starts at 12.
    size_t at = 4 + 2;
    auto text = [&](std::string& out) {
        size_t end = stream.find('\0', at);
        if (end == std::string::npos)
            return false;
        out.assign(stream, at, end - at);
        at = end + 1;
        return true;
    };
    auto u32 = [&](uint32_t& v) {
        if (stream.size() < at + 4)
            return false;
        std::memcpy(&v, stream.data() + at, 4);
        at += 4;
        return true;
    };
    std::string fileName;
    uint32_t commandSize = 0, dataSize = 0;
    if (stream.size() < at || !text(label) || !text(fileName))
        return false;
    // This may step past the end of a short stream; u32 then fails its size check before anything
    // is read.
    at += 4;
    if (!u32(commandSize) || stream.size() - std::min(stream.size(), at) < commandSize)
        return false;
    at += commandSize;
    // The command and both counts were checked against the size, so at is no larger than
    // stream.size() and the unsigned subtraction cannot wrap.
    if (!u32(dataSize) || stream.size() - at < dataSize)
        return false;
    data.assign(stream, at, dataSize);
    if (label.empty()) {
        size_t slash = fileName.find_last_of("\\/");
        label = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    }
    return true;
}

void AddPart(std::vector<ZqDocPart>& parts, std::string name, std::string bytes)
{
    ZqDocPart part;
    part.name = std::move(name);
    part.bytes = std::move(bytes);
    parts.push_back(std::move(part));
}

// Walks depth first, so the parts of an attached message come out in that message's place. The
// objects are borrowed from the enclosing message and not unreferenced here.
void MimeLeaves(GMimeObject* object, std::vector<ZqDocPart>& parts)
{
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int i = 0, n = g_mime_multipart_get_count(multipart); i < n; ++i)
            MimeLeaves(g_mime_multipart_get_part(multipart, i), parts);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (message && g_mime_message_get_mime_part(message))
            MimeLeaves(g_mime_message_get_mime_part(message), parts);
    } else if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        const char* name = g_mime_part_get_filename(part);
        std::string bytes;
        if (GMimeDataWrapper* content = g_mime_part_get_content(part)) {
            GPtr<GMimeStream> out(g_mime_stream_mem_new());
            // Writing the wrapper out undoes the transfer encoding, so a base64 part yields
            // decoded bytes. The array belongs to the stream and is copied before out goes away.
            g_mime_data_wrapper_write_to_stream(content, out.get());
            GByteArray* array = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
            bytes.assign(reinterpret_cast<const char*>(array->data), array->len);
        }
        AddPart(parts, name && *name ? name : kNoName, std::move(bytes));
    }
}

}  // namespace

bool zqdoc_OleType(const std::string& bytes, ZQTYPEPAIR& pair)
{
    GPtr<GsfInfile> ole = OpenOle(bytes);
    if (!ole)
        return false;
    pair = PairOfChildren(ole.get());
    return true;
}

bool zqdoc_OleObjects(const std::string& bytes, std::vector<ZqDocPart>& objects)
{
    GPtr<GsfInfile> ole = OpenOle(bytes);
    if (!ole)
        return false;
    GPtr<GsfInput> pool(gsf_infile_child_by_name(ole.get(), "ObjectPool"));
    if (!pool || !IsStorage(pool.get()))
        return true;
    GsfInfile* storages = GSF_INFILE(pool.get());
    for (int i = 0, n = gsf_infile_num_children(storages); i < n; ++i) {
        GPtr<GsfInput> storage(gsf_infile_child_by_index(storages, i));
        const char* storageName = gsf_infile_name_by_index(storages, i);
        if (!storage || !storageName || !IsStorage(storage.get()))
            continue;
        const std::string prefix = std::string("ObjectPool\\") + storageName + "\\";
        GsfInfile* object = GSF_INFILE(storage.get());
        // A Word, Excel or PowerPoint object is a document of its own, kept
        // as a storage: it has no content to hand over.
        ZQTYPEPAIR pair = PairOfChildren(object);
        // The subtype must be compared too: kOleOther {1, 5} shares its type with kOleWord {1, 0}
        // and kOleOutlook {1, 6}. A recognised object sets m to 0 below, so its streams are not
        // handed over as well.
        bool delivered = pair.sType != zqdt::kOleOther.sType || pair.sSubType != zqdt::kOleOther.sSubType;
        if (delivered) {
            ZqDocPart part;
            part.name = prefix.substr(0, prefix.size() - 1);
            part.hasContent = false;
            part.pair = pair;
            objects.push_back(std::move(part));
        }
        for (int j = 0, m = delivered ? 0 : gsf_infile_num_children(object); j < m; ++j) {
            const char* name = gsf_infile_name_by_index(object, j);
            GPtr<GsfInput> stream(gsf_infile_child_by_index(object, j));
            if (!name || !stream || IsStorage(stream.get()))
                continue;
            std::string content;
            if (!ReadStream(stream.get(), content))
                continue;
            // Tested ahead of the control-character rule, which would otherwise drop this stream,
            // as its name starts with byte 1. One that does not unwrap is left out.
            if (std::strcmp(name, "\001Ole10Native") == 0) {
                std::string label, data;
                if (UnwrapOle10Native(content, label, data)) {
                    AddPart(objects, prefix + label, std::move(data));
                    delivered = true;
                }
            } else if (static_cast<unsigned char>(name[0]) >= 0x20) {
                // Streams named with a control character are the object's
                // own bookkeeping (CompObj, ObjInfo, Ole).
                AddPart(objects, prefix + name, std::move(content));
                delivered = true;
            }
        }
    }
    return true;
}

bool zqdoc_MimeParts(const std::string& bytes, std::vector<ZqDocPart>& parts)
{
    StartGmime();
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    GPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    GPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!message || !g_mime_message_get_mime_part(message.get()))
        return false;
    MimeLeaves(g_mime_message_get_mime_part(message.get()), parts);
    return true;
}

bool zqdoc_TnefParts(const std::string& bytes, std::vector<ZqDocPart>& parts)
{
    TNEFStruct tnef;
    TNEFInitialize(&tnef);
    std::string copy = bytes;  // the parser wants writable memory
    bool ok = TNEFParseMemory(reinterpret_cast<BYTE*>(copy.data()), static_cast<long>(copy.size()), &tnef) == 0;
    // starting_attach is an empty list head, so the attachments begin at its next. A failed parse
    // skips the loop, but TNEFFree still releases what the parser had allocated.
    for (Attachment* a = ok ? tnef.starting_attach.next : nullptr; a; a = a->next) {
        if (a->FileData.size <= 0 && a->Title.size <= 0)
            continue;
        std::string name;
        // The size may count a trailing NUL; strnlen stops there and never reads past the size, so
        // "a.txt" stored in 6 bytes gives 5 characters.
        if (a->Title.data && a->Title.size > 0)
            name.assign(reinterpret_cast<const char*>(a->Title.data), strnlen(reinterpret_cast<const char*>(a->Title.data), static_cast<size_t>(a->Title.size)));
        std::string data;
        if (a->FileData.data && a->FileData.size > 0)
            data.assign(reinterpret_cast<const char*>(a->FileData.data), static_cast<size_t>(a->FileData.size));
        AddPart(parts, name.empty() ? kNoName : name, std::move(data));
    }
    TNEFFree(&tnef);
    return ok;
}

bool zqdoc_PdfObjects(const std::string& bytes, std::vector<ZqDocPart>& objects)
{
    // poppler reads from bytes without copying them, so bytes must outlive pdf.
    std::unique_ptr<poppler::document> pdf(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!pdf)
        return false;
    if (!pdf->has_embedded_files())
        return true;
    // The document owns these objects, so they are not deleted here.
    for (poppler::embedded_file* file : pdf->embedded_files()) {
        if (!file || !file->is_valid())
            continue;
        poppler::byte_array data = file->data();
        AddPart(objects, "EmbeddedFiles\\" + file->name(), std::string(data.begin(), data.end()));
    }
    return true;
}
