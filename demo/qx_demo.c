/* qx_demo: a small host of the library. It starts the library in one of its
 * three variants, builds a scan option (imported from a file, or one content
 * filter composed from keywords), splits each message with GMime and feeds
 * the body and every attachment to a scan section, then prints what the
 * section found:
 *
 *   message <file name>
 *   attachments <answer> <needed size>
 *   part <i> <body|attachment> <bytes> <scan code>
 *   digest <i> <md5 of the decoded bytes>
 *   event <slot> <action> <name> "<rule>" <offset> <length>
 *   outcome <one value per filter>
 *   result <key> "<value>"
 *   counters <keyword scan> <type detection and extraction> <DLP>
 *
 * Every line but the counters is the same from run to run. A part's scan
 * code is printed, not judged; the exit status is 1 when any other call
 * failed, 2 on a usage error. */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <gmime/gmime.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_dedoz.h"

#ifndef QX_DEMO_ZQAPI
/* Drives the library through a full life: locks, start-up, one scan option, the messages,
   clean-up. The variant picked on the command line decides which family of entry points is called,
   and Section hides the difference between a numeric handle and a record pointer. ScanMessage
   parses a message, lists its leaves and opens a section for it; the body goes in first, then the
   other leaves, and the results are printed before the section is closed. Failures are gathered in
   g_failed, so one bad message does not stop the rest. */
#define QX_DEMO_ZQAPI "libzqapi64.so"
#endif

/* The end-of-message signal on a scan option that holds no DLP policy. */
static const int kNoPolicyEngine = (int)0x81D11800u;

/* The plain family identifies a section by a number, the other two by a record pointer; V2 also
   needs a signal that no more parts will come. */
typedef enum { VARIANT_PLAIN, VARIANT_SAAS, VARIANT_V2 } Variant;

/* Set on a failure and not cleared again, so a later success cannot hide it. */
static int g_failed = 0;

/* Negative codes are failures; zero and positive codes pass. A code such as 0x81D11800 is negative
   because its top bit is set. Returns 1 on success, and on failure reports the code in hexadecimal
   and marks the run as failed. */
static int Check(const char* what, int code)
{
    if (code < 0) {
        fprintf(stderr, "qx_demo: %s failed: 0x%08x\n", what, (unsigned)code);
        g_failed = 1;
        return 0;
    }
    return 1;
}

/* ---- Host locks ---------------------------------------------------------- */

static pthread_mutex_t* g_mutexes;
static uint32_t g_mutexCount;
static pthread_rwlock_t* g_rwLocks;
static uint32_t g_rwLockCount;

/* The callback the library uses for its locks. `index` picks a lock within the group; an index
   beyond the count or an unknown group does nothing, and the answer is 1 in either case. */
static signed char HostLock(QxESync group, unsigned short index, QxELockAct action, const char* file, int line)
{
    (void)file;
    (void)line;
    if (group == QxESync_Mutex && index < g_mutexCount) {
        if (action == QxELockAct_Acquire)
            pthread_mutex_lock(&g_mutexes[index]);
        else if (action == QxELockAct_Release)
            pthread_mutex_unlock(&g_mutexes[index]);
    } else if (group == QxESync_RwLock && index < g_rwLockCount) {
        /* Shared and exclusive releases end in the same call, as pthread has one unlock for both. */
        if (action == QxELockAct_AcquireShared)
            pthread_rwlock_rdlock(&g_rwLocks[index]);
        else if (action == QxELockAct_AcquireExclusive)
            pthread_rwlock_wrlock(&g_rwLocks[index]);
        else if (action == QxELockAct_ReleaseShared || action == QxELockAct_ReleaseExclusive)
            pthread_rwlock_unlock(&g_rwLocks[index]);
    }
    return 1;
}

/* Has to run before the start-up, which hands HostLock to the library. An empty group still gets
   an array of one, so that a null pointer here means lack of memory. */
static int CreateLocks(void)
{
    g_mutexCount = kvqx_queryNumberOfLocks(QxESync_Mutex);
    g_rwLockCount = kvqx_queryNumberOfLocks(QxESync_RwLock);
    g_mutexes = calloc(g_mutexCount ? g_mutexCount : 1, sizeof *g_mutexes);
    g_rwLocks = calloc(g_rwLockCount ? g_rwLockCount : 1, sizeof *g_rwLocks);
    if (!g_mutexes || !g_rwLocks)
        return 0;
    for (uint32_t i = 0; i < g_mutexCount; ++i)
        pthread_mutex_init(&g_mutexes[i], NULL);
    for (uint32_t i = 0; i < g_rwLockCount; ++i)
        pthread_rwlock_init(&g_rwLocks[i], NULL);
    return 1;
}

/* Belongs after the library's clean-up, which may still call HostLock. The pointer tests cover an
   array that was not allocated. */
static void DestroyLocks(void)
{
    for (uint32_t i = 0; g_mutexes && i < g_mutexCount; ++i)
        pthread_mutex_destroy(&g_mutexes[i]);
    for (uint32_t i = 0; g_rwLocks && i < g_rwLockCount; ++i)
        pthread_rwlock_destroy(&g_rwLocks[i]);
    free(g_mutexes);
    free(g_rwLocks);
}

/* ---- Small helpers -------------------------------------------------------- */

static int RemoveEntry(const char* path, const struct stat* st, int flag, struct FTW* ftw)
{
    (void)st;
    (void)flag;
    (void)ftw;
    remove(path);
    /* Zero keeps the walk going even when an entry could not be removed. */
    return 0;
}

static void RemoveTree(const char* path)
{
    /* FTW_DEPTH reports a folder after its contents, so it is empty when remove() reaches it;
       FTW_PHYS keeps the walk from following symbolic links out of the tree. */
    nftw(path, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

/* The folder itself has level 0 and lets the walk go on; the first entry below it returns 1, which
   stops nftw and becomes its result. */
static int CountEntry(const char* path, const struct stat* st, int flag, struct FTW* at)
{
    (void)path, (void)st, (void)flag;
    return at->level > 0;
}

/* Whether the folder holds anything: the library leaves nothing behind. */
static int HoldsAnything(const char* path)
{
    return nftw(path, CountEntry, 16, FTW_PHYS) > 0;
}

/* Reads into one growing buffer, without asking for the size first. The result is terminated with
   a zero byte, and the caller frees it; null means that opening, reading or allocating failed.
   `size` may be null. */
static char* ReadFile(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    if (!f)
        return NULL;
    size_t capacity = 4096, used = 0;
    char* data = malloc(capacity + 1);
    while (data) {
        used += fread(data + used, 1, capacity - used, f);
        /* A short read means the end of the file or an error, which ferror tells apart below. A
           file of exactly 4,096 bytes fills the buffer, so it is doubled to 8,192 and the next
           read returns 0. */
        if (used < capacity)
            break;
        char* grown = realloc(data, capacity * 2 + 1);
        if (!grown) {
            free(data);
            data = NULL;
            break;
        }
        data = grown;
        capacity *= 2;
    }
    int bad = ferror(f);
    fclose(f);
    if (!data || bad) {
        free(data);
        return NULL;
    }
    data[used] = 0;
    if (size)
        *size = used;
    return data;
}

static int WriteFile(const char* path, const char* data, size_t size)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return 0;
    int ok = fwrite(data, 1, size, f) == size;
    /* fclose comes first so that the file is closed after a short write too; its result counts
       because buffered bytes may fail only when flushed. */
    return fclose(f) == 0 && ok;
}

/* A library text in double quotes, with quotes, backslashes and control
 * bytes escaped so that every record stays on its line. */
static void PrintQuoted(const char* text)
{
    putchar('"');
    /* Null prints as an empty text. The bytes are read as unsigned, so those from 0x80 up are not
       taken for control bytes and UTF-8 passes unchanged. */
    for (const unsigned char* p = (const unsigned char*)(text ? text : ""); *p; ++p) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p == '\n')
            fputs("\\n", stdout);
        else if (*p == '\r')
            fputs("\\r", stdout);
        else if (*p == '\t')
            fputs("\\t", stdout);
        else if (*p < 0x20 || *p == 0x7F)
            printf("\\x%02x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

/* ---- The variants' entry points -------------------------------------------- */

typedef struct Section {
    Variant variant;
    uint32_t handle;
    tagQxData* record;
} Section;

/* Succeeds when the code is not negative and the variant's field was filled. After a failure
   ScanMessage neither queries nor closes the section. */
static int Open(Section* s, tagQxData* option, uint32_t size, uint32_t attachments)
{
    int code = 0;
    tagQxSGlobalMsgInfo info = {size, attachments};
    if (s->variant == VARIANT_PLAIN)
        s->handle = kvqx_hf_prepareScanSection(&code, option, &info);
    else if (s->variant == VARIANT_SAAS)
        s->record = kvqx_hf_prepareScanSection4SaaS(&code, option, &info);
    else
        s->record = kvqx_hf_prepareScanSection_V2(&code, option, QxScanMode_1, &info);
    return Check("prepare", code) && (s->handle || s->record);
}

/* Returns the code without passing it to Check: a part that fails is shown in its "part" line and
   does not change the exit status. */
static int ScanMemory(Section* s, int isBody, tagQxSStr2PairLink* headers, const char* data, size_t size)
{
    int code = 0;
    if (s->variant == VARIANT_PLAIN)
        kvqx_hf_scanContentM(&code, s->handle, (signed char)isBody, headers, data, size, NULL);
    else if (s->variant == VARIANT_SAAS)
        kvqx_hf_scanContentM4SaaS(&code, s->record, (signed char)isBody, headers, data, size, NULL);
    else
        kvqx_hf_scanContentM_V2(&code, s->record, (signed char)isBody, headers, data, size, NULL);
    return code;
}

static int ScanFile(Section* s, int isBody, tagQxSStr2PairLink* headers, const char* path)
{
    int code = 0;
    if (s->variant == VARIANT_PLAIN)
        kvqx_hf_scanContentF(&code, s->handle, (signed char)isBody, headers, path, NULL);
    else if (s->variant == VARIANT_SAAS)
        kvqx_hf_scanContentF4SaaS(&code, s->record, (signed char)isBody, headers, path, NULL);
    else
        kvqx_hf_scanContentF_V2(&code, s->record, (signed char)isBody, headers, path, NULL);
    return code;
}

static void QueryAttachments(Section* s)
{
    int code = 0;
    uint64_t needed = 0;
    signed char answer;
    if (s->variant == VARIANT_PLAIN)
        answer = kvqx_hf_queryIfAttachShouldBeScanned(&code, s->handle, &needed);
    else if (s->variant == VARIANT_SAAS)
        answer = kvqx_hf_queryIfAttachShouldBeScanned4SaaS(&code, s->record, &needed);
    else
        answer = kvqx_hf_queryIfAttachShouldBeScanned_V2(&code, s->record, &needed);
    if (Check("attachment query", code))
        printf("attachments %d %llu\n", answer, (unsigned long long)needed);
}

/* Runs after the last part and before Close. The array comes from the library and is not freed
   here; a null array prints nothing. */
static void PrintEvents(Section* s)
{
    int code = 0;
    const tagQxSActionInfo** events = NULL;
    uint64_t count = 0;
    if (s->variant == VARIANT_PLAIN)
        kvqx_hf_queryEvents(&code, s->handle, &events, &count, NULL);
    else if (s->variant == VARIANT_SAAS)
        kvqx_hf_queryEvents4SaaS(&code, s->record, &events, &count, NULL);
    else
        kvqx_hf_queryEvents_V2(&code, s->record, &events, &count, NULL);
    if (!Check("events query", code) || !events)
        return;
    for (uint64_t i = 0; i < count; ++i) {
        const tagQxSActionInfo* e = events[i];
        printf("event %u %u %s ", e->uiSectionIndex, e->uiAction, e->pszEventName ? e->pszEventName : "");
        PrintQuoted(e->pszEventText);
        printf(" %u %u\n", e->uiMatchOffset, e->uiMatchLength);
    }
}

/* One value per filter, so `filters` must be the option's filter count: it sizes the buffer and
   tells the library how many values fit. */
static void PrintOutcomes(Section* s, uint32_t filters)
{
    int code = 0;
    int* outcomes = calloc(filters ? filters : 1, sizeof *outcomes);
    if (!outcomes) {
        Check("outcome buffer", QX_E_NO_MEMORY);
        return;
    }
    if (s->variant == VARIANT_PLAIN)
        kvqx_hf_queryOutcome(&code, s->handle, outcomes, filters);
    else if (s->variant == VARIANT_SAAS)
        kvqx_hf_queryOutcome4SaaS(&code, s->record, outcomes, filters);
    else
        kvqx_hf_queryOutcome_V2(&code, s->record, outcomes, filters);
    if (Check("outcome query", code)) {
        fputs("outcome", stdout);
        for (uint32_t i = 0; i < filters; ++i)
            printf(" %d", outcomes[i]);
        putchar('\n');
    }
    free(outcomes);
}

static void PrintResult(Section* s)
{
    int code = 0;
    const tagQxSPairLink* chain = NULL;
    if (s->variant == VARIANT_PLAIN)
        kvqx_hf_queryScanResult(&code, s->handle, &chain, NULL);
    else if (s->variant == VARIANT_SAAS)
        kvqx_hf_queryScanResult4SaaS(&code, s->record, &chain, NULL);
    else
        kvqx_hf_queryScanResult_V2(&code, s->record, &chain, NULL);
    if (!Check("scan result query", code))
        return;
    /* Each link holds up to ten pairs; the first null key ends the link early, and the walk goes
       on with the next one. */
    for (; chain; chain = chain->next)
        for (int i = 0; i < 10 && chain->key[i]; ++i) {
            printf("result %s ", chain->key[i]);
            PrintQuoted(chain->value[i]);
            putchar('\n');
        }
}

static void PrintCounters(Section* s)
{
    int code = 0;
    double* counters;
    if (s->variant == VARIANT_PLAIN)
        counters = kvqx_hf_queryPerfCounter(&code, s->handle);
    else if (s->variant == VARIANT_SAAS)
        counters = kvqx_hf_queryPerfCounter4SaaS(&code, s->record);
    else
        counters = kvqx_hf_queryPerfCounter_V2(&code, s->record);
    if (Check("counter query", code) && counters)
        printf("counters %.6f %.6f %.6f\n", counters[0], counters[1], counters[2]);
}

static void Close(Section* s)
{
    int code = 0;
    if (s->variant == VARIANT_PLAIN)
        kvqx_hf_closeScanSection(&code, s->handle, NULL, 0, NULL);
    else if (s->variant == VARIANT_SAAS)
        kvqx_hf_closeScanSection4SaaS(&code, s->record, NULL, 0, NULL);
    else
        kvqx_hf_closeScanSection_V2(&code, s->record, NULL, 0, NULL);
    Check("close", code);
}

/* ---- Messages ------------------------------------------------------------- */

typedef struct Leaf {
    /* Owned by the message; no reference is taken, so the leaves end before the message is
       released. */
    GMimeObject* object;
    int isBody;
} Leaf;

typedef struct Leaves {
    Leaf* items;
    int count;
    int capacity;
    int body; /* index of the body, -1 when there is none */
} Leaves;

/* Called by GMime for each part. Containers are left out, while their children arrive through
   calls of their own; an attached message is kept as one leaf. The body is the first text/plain
   part that is not marked as an attachment. With text/plain, text/html and a PDF the body is leaf
   0, and the HTML counts as an attachment. */
static void CollectLeaf(GMimeObject* parent, GMimeObject* part, gpointer data)
{
    (void)parent;
    Leaves* leaves = data;
    if (GMIME_IS_MULTIPART(part))
        return;
    if (leaves->count == leaves->capacity) {
        int capacity = leaves->capacity ? leaves->capacity * 2 : 8;
        Leaf* grown = realloc(leaves->items, (size_t)capacity * sizeof *grown);
        if (!grown)
            return;
        leaves->items = grown;
        leaves->capacity = capacity;
    }
    int isBody = leaves->body < 0 && GMIME_IS_PART(part) && !g_mime_part_is_attachment(GMIME_PART(part)) &&
                 g_mime_content_type_is_type(g_mime_object_get_content_type(part), "text", "plain");
    if (isBody)
        leaves->body = leaves->count;
    leaves->items[leaves->count].object = part;
    leaves->items[leaves->count].isBody = isBody;
    ++leaves->count;
}

/* The decoded bytes of a leaf: transfer encoding undone, nothing else. */
static GByteArray* DecodedBytes(GMimeObject* object, GMimeStream** holder)
{
    GMimeStream* stream = g_mime_stream_mem_new();
    if (GMIME_IS_PART(object)) {
        /* Writing the data wrapper decodes base64 or quoted-printable on the way; a part without
           content leaves the stream empty. */
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
        if (content)
            g_mime_data_wrapper_write_to_stream(content, stream);
    } else if (GMIME_IS_MESSAGE_PART(object)) {
        /* An attached message has no content wrapper to decode, so it is written out whole, with
           its header fields. */
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
        if (inner)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), NULL, stream);
    }
    *holder = stream;
    /* The array belongs to the stream, so the caller has to keep `holder` until it has finished
       with the bytes and then release it. */
    return g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
}

/* "key TAB value [TAB key TAB value]..." of a parameter list. */
static void AppendParams(GString* out, GMimeParamList* params)
{
    int n = params ? g_mime_param_list_length(params) : 0;
    for (int i = 0; i < n; ++i) {
        GMimeParam* param = g_mime_param_list_get_parameter_at(params, i);
        const char* name = g_mime_param_get_name(param);
        const char* value = g_mime_param_get_value(param);
        /* The tab in front is left out for the first pair: charset=utf-8 and format=flowed give
           charset, utf-8, format and flowed with a tab between neighbours. */
        g_string_append_printf(out, "%s%s\t%s", out->len ? "\t" : "", name ? name : "", value ? value : "");
    }
}

/* Turns one header into the name, a tab and the value: "Subject: Hello" becomes Subject, tab,
   Hello. Returns 0 when the library refuses the field; a header without a name is passed over and
   counts as done. */
static int AddField(tagQxSStr2PairLink* list, GMimeObject* object, GMimeHeader* header)
{
    const char* name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (!name)
        return 1;
    if (!raw)
        raw = "";
    /* The raw value as it stands after the colon, without the line end. */
    while (*raw == ' ' || *raw == '\t')
        ++raw;
    /* Line ends are trimmed at the end only, so the breaks inside a folded header remain. */
    size_t length = strlen(raw);
    while (length && (raw[length - 1] == '\n' || raw[length - 1] == '\r'))
        --length;
    GString* field = g_string_new(name);
    g_string_append_c(field, '\t');
    g_string_append_len(field, raw, (gssize)length);
    GString* params = g_string_new("");
    /* Parameters come from the parsed object, not from the raw text, and just for these two
       fields; for others the string stays empty. */
    if (g_ascii_strcasecmp(name, "Content-Type") == 0) {
        AppendParams(params, g_mime_content_type_get_parameters(g_mime_object_get_content_type(object)));
    } else if (g_ascii_strcasecmp(name, "Content-Disposition") == 0) {
        GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(object);
        if (disposition)
            AppendParams(params, g_mime_content_disposition_get_parameters(disposition));
    }
    int code = 0;
    kvqx_hf_addHeaderField(&code, list, field->str, params->str);
    g_string_free(field, TRUE);
    g_string_free(params, TRUE);
    return Check("header field", code);
}

/* The part's own header fields; the body gets the message's Subject, From,
 * To and Cc as well when its part does not hold them. */
static tagQxSStr2PairLink* HeaderList(GMimeMessage* message, GMimeObject* object, int isBody)
{
    /* Returns null when the list cannot be made; ScanPart passes that on and skips the release. */
    int code = 0;
    tagQxSStr2PairLink* list = kvqx_hf_allocExportedField(&code);
    if (!Check("header list", code) || !list)
        return NULL;
    GMimeHeaderList* own = g_mime_object_get_header_list(object);
    int n = own ? g_mime_header_list_get_count(own) : 0;
    for (int i = 0; i < n; ++i)
        AddField(list, object, g_mime_header_list_get_header_at(own, i));
    if (isBody) {
        static const char* const kMessageFields[] = {"Subject", "From", "To", "Cc"};
        GMimeHeaderList* top = g_mime_object_get_header_list(GMIME_OBJECT(message));
        for (size_t i = 0; i < sizeof kMessageFields / sizeof kMessageFields[0]; ++i) {
            /* The part's own field wins, so the message's field of the same name does not repeat
               it. */
            if (own && g_mime_header_list_contains(own, kMessageFields[i]))
                continue;
            GMimeHeader* header = top ? g_mime_header_list_get_header(top, kMessageFields[i]) : NULL;
            if (header)
                AddField(list, object, header);
        }
    }
    return list;
}

typedef struct Run {
    Variant variant;
    /* Nonzero: parts go through a file in `temp` instead of memory. */
    int asFiles;
    tagQxData* option;
    /* The option's filter count, used as the length of the outcome list. */
    uint32_t filters;
    /* main gives the same folder to the library as TempPath, so whatever is left in it shows in
       the final check. */
    const char* temp;
} Run;

/* Scans one leaf and prints its two lines. `index` is the place in the leaf list, not the order of
   scanning. Both ways print the digest of the same decoded bytes, so output with and without files
   can be compared. */
static void ScanPart(const Run* run, Section* s, GMimeMessage* message, int index, const Leaf* leaf)
{
    GMimeStream* holder = NULL;
    GByteArray* bytes = DecodedBytes(leaf->object, &holder);
    tagQxSStr2PairLink* headers = HeaderList(message, leaf->object, leaf->isBody);
    /* An empty part becomes "" with size 0, so the library does not get a null pointer. */
    const char* data = bytes && bytes->len ? (const char*)bytes->data : "";
    size_t size = bytes ? bytes->len : 0;
    int code;
    if (run->asFiles) {
        char path[4096];
        snprintf(path, sizeof path, "%s/part%d", run->temp, index);
        if (!WriteFile(path, data, size)) {
            fprintf(stderr, "qx_demo: cannot write %s: %s\n", path, strerror(errno));
            g_failed = 1;
            code = QX_E_FILE;
        } else {
            code = ScanFile(s, leaf->isBody, headers, path);
        }
        /* Has to go before the final check, which takes a file in `temp` for one the library left. */
        unlink(path);
    } else {
        code = ScanMemory(s, leaf->isBody, headers, data, size);
    }
    printf("part %d %s %zu 0x%08x\n", index, leaf->isBody ? "body" : "attachment", size, (unsigned)code);
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, (const guchar*)data, size);
    printf("digest %d %s\n", index, digest);
    g_free(digest);
    if (headers) {
        int freed = 0;
        kvqx_hf_freeExportedField(&freed, headers);
    }
    /* `data` points into the stream's array, so the stream goes last. */
    g_object_unref(holder);
}

/* Takes one file from parsing to the closed section. A file that cannot be read or parsed marks
   the run as failed and returns, and main goes on with the next. */
static void ScanMessage(const Run* run, const char* path)
{
    const char* base = strrchr(path, '/');
    printf("message %s\n", base ? base + 1 : path);
    struct stat st;
    GError* error = NULL;
    GMimeStream* stream = g_mime_stream_fs_open(path, O_RDONLY, 0, &error);
    if (!stream || stat(path, &st) != 0) {
        fprintf(stderr, "qx_demo: cannot read %s: %s\n", path, error ? error->message : strerror(errno));
        g_clear_error(&error);
        if (stream)
            g_object_unref(stream);
        g_failed = 1;
        return;
    }
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, NULL);
    g_object_unref(parser);
    g_object_unref(stream);
    if (!message) {
        fprintf(stderr, "qx_demo: %s is no message\n", path);
        g_failed = 1;
        return;
    }
    Leaves leaves = {NULL, 0, 0, -1};
    g_mime_message_foreach(message, CollectLeaf, &leaves);
    const int attachments = leaves.count - (leaves.body >= 0 ? 1 : 0);

    Section s = {run->variant, 0, NULL};
    /* The library takes a 32-bit size; a 5 GiB file is passed as 4,294,967,295 instead of wrapping
       round to 1 GiB. */
    uint32_t size = st.st_size > (off_t)UINT32_MAX ? UINT32_MAX : (uint32_t)st.st_size;
    if (Open(&s, run->option, size, (uint32_t)attachments)) {
        QueryAttachments(&s);
        /* The body goes first wherever it stands: with the body at leaf 1 of three, the lines come
           as 1, 0, 2. */
        if (leaves.body >= 0)
            ScanPart(run, &s, message, leaves.body, &leaves.items[leaves.body]);
        for (int i = 0; i < leaves.count; ++i)
            if (i != leaves.body)
                ScanPart(run, &s, message, i, &leaves.items[i]);
        if (run->variant == VARIANT_V2) {
            int code = 0;
            kvqx_hf_noMoreItems_V2(&code, s.record);
            /* A scan option without DLP policies has no part results to merge. */
            if (code != kNoPolicyEngine)
                Check("no more items", code);
        }
        PrintEvents(&s);
        PrintOutcomes(&s, run->filters);
        PrintResult(&s);
        PrintCounters(&s);
        Close(&s);
    }
    free(leaves.items);
    g_object_unref(message);
}

/* ---- Scan options ---------------------------------------------------------- */

/* One content filter over the body, Subject and attachment content that
 * fires on any of the keywords. */
static tagQxData* ComposeOption(char** keywords, int count)
{
    /* The caller frees the option. `count` is at least 1, as main refuses a call with neither
       keywords nor an option file. */
    int code = 0;
    tagQxData* option = kvqx_hf_allocScanOption(&code, "UTF-8", "qx_demo");
    if (!Check("scan option", code))
        return NULL;
    tagQxExpParm* expressions = calloc((size_t)count, sizeof *expressions);
    if (!expressions) {
        kvqx_hf_freeScanOption(&code, option);
        Check("expressions", QX_E_NO_MEMORY);
        return NULL;
    }
    for (int i = 0; i < count; ++i) {
        expressions[i].EnableExpress = 1;
        expressions[i].Weight = 1;
        expressions[i].Expression = keywords[i];
    }
    tagQxExpVecParm list = {count, expressions};
    const uint32_t kBodyAndSubject = 0x1 | 0x2;
    const uint32_t kAttachmentContent = 0x1;
    tagQxData* filter = kvqx_hf_composeContentFilter(&code, "UTF-8", "keywords", kBodyAndSubject, "",
                                                     kAttachmentContent, "", &list, 0, 0, 1, 0);
    free(expressions);
    /* If composing failed, `code` is still negative, so the check below takes the same way out and
       frees the option. */
    if (Check("content filter", code))
        kvqx_hf_addFiltertoScanOption(&code, option, filter);
    if (!Check("add filter", code)) {
        int freed = 0;
        kvqx_hf_freeScanOption(&freed, option);
        return NULL;
    }
    return option;
}

static tagQxData* ImportOption(const char* path)
{
    char* text = ReadFile(path, NULL);
    if (!text) {
        fprintf(stderr, "qx_demo: cannot read %s: %s\n", path, strerror(errno));
        g_failed = 1;
        return NULL;
    }
    int code = 0;
    tagQxData* option = kvqx_hf_importScanOptionFromString(&code, text);
    free(text);
    return Check("import", code) ? option : NULL;
}

/* A failure marks the run as failed, but the scan goes on with the option. */
static void SaveOption(tagQxData* option, const char* path)
{
    int code = 0;
    /* The text comes from the library and goes back to it below, not to free(). */
    char* text = NULL;
    kvqx_hf_saveScanOptionToString(&code, option, &text);
    if (Check("save", code) && text && !WriteFile(path, text, strlen(text))) {
        fprintf(stderr, "qx_demo: cannot write %s: %s\n", path, strerror(errno));
        g_failed = 1;
    }
    if (text)
        kvqx_hf_freePrimitiveTypeData(&code, text);
}

/* ---- Start-up and the command line ------------------------------------------ */

static int Usage(void)
{
    fputs("usage: qx_demo [--variant plain|saas|v2] [--as-files] (--option FILE | --keyword W...)\n"
          "               [--save-option FILE] [--zqapi PATH] [--set NAME=VALUE]... FILE.eml...\n",
          stderr);
    return 2;
}

/* Library options given as NAME=VALUE, set before the start-up. */
static int SetOptions(char** options, int count)
{
    /* Splits the arguments in place at the first "=", so A=B=C sets A to B=C and NAME= sets an
       empty value. An argument with no "=" or no name ends the loop with 0. */
    for (int i = 0; i < count; ++i) {
        char* equals = strchr(options[i], '=');
        if (!equals || equals == options[i])
            return 0;
        *equals = '\0';
        int code = 0;
        kvqx_hf_setOption(&code, NULL, options[i], equals + 1, 0);
        if (!Check(options[i], code))
            return 0;
    }
    return 1;
}

/* TempPath and the options from the command line are set before the variant's static
   initialisation; if one of them is refused, the library is not started. */
static int StartUp(Variant variant, const char* home, const char* temp, const char* zqapi, char** options,
                   int optionCount)
{
    int code = 0;
    kvqx_hf_setOption(&code, NULL, "TempPath", temp, 0);
    if (!Check("TempPath", code) || !SetOptions(options, optionCount))
        return 0;
    char homePath[4096];
    snprintf(homePath, sizeof homePath, "%s/", home);
    tagQxSGlobalSettingInfo settings;
    memset(&settings, 0, sizeof settings);
    settings.DefaultCharset = "UTF-8";
    settings.NotifyCharset = "UTF-8";
    settings.HomePath = homePath;
    settings.MaxDeComposeDepth = 10;
    settings.MaxFrontScanSize = 10;
    settings.MaxBackScanSize = 10;
    settings.ExtractFileSizeLimit = 20;
    settings.NotifyContentFilter = "Content filter: %detected%";
    settings.NotifyExpressionDetected = "[%expr%] in %entity%. ";
    if (variant == VARIANT_PLAIN)
        kvqx_hf_staticInit(&code, &settings, NULL, 0, HostLock, NULL, zqapi, NULL);
    else if (variant == VARIANT_SAAS)
        kvqx_hf_staticInit4SaaS(&code, &settings, NULL, 0, HostLock, NULL, zqapi, NULL);
    else
        kvqx_hf_staticInit_V2(&code, &settings, HostLock, zqapi, NULL);
    return Check("start-up", code);
}

/* Must match the variant that was started; main calls it only after a successful start-up. */
static void CleanUp(Variant variant)
{
    int code = 0;
    if (variant == VARIANT_PLAIN)
        kvqx_hf_staticCleanup(&code);
    else if (variant == VARIANT_SAAS)
        kvqx_hf_staticCleanup4SaaS(&code);
    else
        kvqx_hf_staticCleanup_V2(&code);
    Check("clean-up", code);
}

/* Reads the command line, sets up the folder, the locks, GMime, the library and the option in that
   order, and takes them down with the option first and the locks last. */
int main(int argc, char** argv)
{
    Variant variant = VARIANT_PLAIN;
    int asFiles = 0;
    const char* optionFile = NULL;
    const char* saveFile = NULL;
    const char* zqapi = QX_DEMO_ZQAPI;
    char** keywords = calloc((size_t)argc, sizeof *keywords);
    char** messages = calloc((size_t)argc, sizeof *messages);
    char** options = calloc((size_t)argc, sizeof *options);
    int keywordCount = 0, messageCount = 0, optionCount = 0;
    if (!keywords || !messages || !options)
        return 1;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        /* An option that lacks its value falls through to the "--" test below and ends in the
           usage text. */
        int hasValue = i + 1 < argc;
        if (strcmp(a, "--variant") == 0 && hasValue) {
            const char* v = argv[++i];
            if (strcmp(v, "plain") == 0)
                variant = VARIANT_PLAIN;
            else if (strcmp(v, "saas") == 0)
                variant = VARIANT_SAAS;
            else if (strcmp(v, "v2") == 0)
                variant = VARIANT_V2;
            else
                return Usage();
        } else if (strcmp(a, "--as-files") == 0) {
            asFiles = 1;
        } else if (strcmp(a, "--option") == 0 && hasValue) {
            optionFile = argv[++i];
        } else if (strcmp(a, "--keyword") == 0 && hasValue) {
            keywords[keywordCount++] = argv[++i];
        } else if (strcmp(a, "--save-option") == 0 && hasValue) {
            saveFile = argv[++i];
        } else if (strcmp(a, "--zqapi") == 0 && hasValue) {
            zqapi = argv[++i];
        } else if (strcmp(a, "--set") == 0 && hasValue) {
            options[optionCount++] = argv[++i];
        } else if (strncmp(a, "--", 2) == 0) {
            return Usage();
        } else {
            messages[messageCount++] = argv[i];
        }
    }
    /* True when both are given or neither: exactly one source for the scan option is allowed. */
    if ((optionFile != NULL) == (keywordCount > 0))
        return Usage();

    char home[] = "/tmp/qx_demo_XXXXXX";
    if (!mkdtemp(home)) {
        fprintf(stderr, "qx_demo: cannot make a folder: %s\n", strerror(errno));
        return 1;
    }
    char temp[sizeof home + 8];
    snprintf(temp, sizeof temp, "%s/temp", home);
    if (mkdir(temp, 0700) != 0 || !CreateLocks()) {
        fprintf(stderr, "qx_demo: cannot prepare %s\n", home);
        RemoveTree(home);
        return 1;
    }

    g_mime_init();
    if (StartUp(variant, home, temp, zqapi, options, optionCount)) {
        tagQxData* option = optionFile ? ImportOption(optionFile) : ComposeOption(keywords, keywordCount);
        if (option) {
            if (saveFile)
                SaveOption(option, saveFile);
            int code = 0;
            Run run = {variant, asFiles, option, kvqx_hf_getFilterNo(&code, option), temp};
            Check("filter count", code);
            for (int i = 0; i < messageCount; ++i)
                ScanMessage(&run, messages[i]);
            /* The sections opened for the messages are closed by now; the option goes before the
               library is cleaned up. */
            kvqx_hf_freeScanOption(&code, option);
            Check("free", code);
        }
        CleanUp(variant);
    }
    g_mime_shutdown();

    /* Checked after the clean-up, which may still remove files, and before the folder itself is
       deleted. */
    if (HoldsAnything(temp)) {
        fprintf(stderr, "qx_demo: the library left files in %s\n", temp);
        g_failed = 1;
    }
    RemoveTree(home);
    DestroyLocks();
    free(keywords);
    free(messages);
    free(options);
    fflush(stdout);
    return g_failed ? 1 : 0;
}
