/* qx_extract: the text of documents and archives through the library's
 * extraction service. For each file it prints
 *
 *   file <path> <result code> <pieces>
 *   piece <name> <length>
 *   <text>
 *
 * with one piece line and its text (then a line feed) per piece. With --xml
 * every piece is an XML element File naming the piece and its type. The
 * exit status is 1 when any call failed, 2 on a usage error. */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx_dedoz.h"

#ifndef QX_EXTRACT_ZQAPI
#define QX_EXTRACT_ZQAPI "libzqapi64.so"
#endif

static int g_failed = 0;

static int Check(const char* what, int code)
{
    if (code < 0) {
        fprintf(stderr, "qx_extract: %s failed: 0x%08x\n", what, (unsigned)code);
        g_failed = 1;
        return 0;
    }
    return 1;
}

static int SetOption(const char* key, const char* value)
{
    int code = 0;
    kvqx_hf_setOption(&code, NULL, key, value, 0);
    return Check(key, code);
}

static int StartUp(const char* home, const char* temp, int asXml)
{
    if (!SetOption("TempPath", temp) || !SetOption("EnableExtractPlainText", "yes") ||
        !SetOption("ExtractAsXml", asXml ? "yes" : "no"))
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
    int code = 0;
    /* One thread: no host locks are needed. */
    kvqx_hf_staticInit(&code, &settings, NULL, 0, NULL, NULL, QX_EXTRACT_ZQAPI, NULL);
    return Check("start-up", code);
}

static void Extract(const char* path)
{
    tagVecTextData out;
    memset(&out, 0, sizeof out);
    int code = 0;
    kvqx_hf_extractTextF(&code, path, &out, 0, NULL);
    printf("file %s 0x%08x %u\n", path, (unsigned)code, out.uiCount);
    Check(path, code);
    /* A failure may come with the pieces made before it. */
    for (uint32_t i = 0; i < out.uiCount; ++i) {
        const tagExtractTextData* piece = &out.pTextData[i];
        printf("piece %s %u\n", piece->pszName, piece->uiLength);
        fwrite(piece->pszText, 1, piece->uiLength, stdout);
        putchar('\n');
    }
    kvqx_hf_freeTextData(&out);
}

int main(int argc, char** argv)
{
    int asXml = 0, first = 1;
    if (argc > 1 && strcmp(argv[1], "--xml") == 0) {
        asXml = 1;
        first = 2;
    }
    if (first >= argc || strncmp(argv[first], "--", 2) == 0) {
        fputs("usage: qx_extract [--xml] FILE...\n", stderr);
        return 2;
    }
    char home[] = "/tmp/qx_extract_XXXXXX";
    if (!mkdtemp(home)) {
        fprintf(stderr, "qx_extract: cannot make a folder: %s\n", strerror(errno));
        return 1;
    }
    char temp[sizeof home + 8];
    snprintf(temp, sizeof temp, "%s/temp", home);
    if (mkdir(temp, 0700) == 0) {
        if (StartUp(home, temp, asXml))
            for (int i = first; i < argc; ++i)
                Extract(argv[i]);
        int code = 0;
        kvqx_hf_staticCleanup(&code);
        Check("clean-up", code);
        /* Extraction leaves nothing behind: the folders come out empty. */
        if (rmdir(temp) != 0)
            fprintf(stderr, "qx_extract: %s is not empty\n", temp);
    }
    rmdir(home);
    return g_failed;
}
