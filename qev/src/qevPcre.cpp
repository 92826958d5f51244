#include "qev/src/qevPcre.h"

#include <pcre.h>

#include <new>

#include "qev/src/qevLog.h"

struct QevPattern {
    pcre* code;
    pcre_extra* extra;
};

QevPattern* qevCompilePattern(const char* expression, bool utf8)
{
    if (!expression)
        return nullptr;
    const char* error = nullptr;
    int errorOffset = 0;
    pcre* code = pcre_compile(expression, utf8 ? PCRE_UTF8 : 0, &error, &errorOffset, nullptr);
    if (!code) {
        QEV_LOG_NULL(QEV_LOG_ERROR, "pcre_compile fail at %d: %s", errorOffset, error ? error : "");
        return nullptr;
    }
    // The JIT is an optimisation only: without it the interpreter runs.
    pcre_extra* extra = pcre_study(code, PCRE_STUDY_JIT_COMPILE, &error);
    auto* pattern = new (std::nothrow) QevPattern{code, extra};
    if (!pattern) {
        pcre_free_study(extra);
        pcre_free(code);
    }
    return pattern;
}

void qevFreePattern(QevPattern* pattern)
{
    if (!pattern)
        return;
    pcre_free_study(pattern->extra);
    pcre_free(pattern->code);
    delete pattern;
}

bool qevRunPattern(const QevPattern* pattern, const uint8_t* text, int64_t from, int64_t to, QevGroup* group)
{
    if (!pattern || !text || from < 0 || to <= from || to - from > INT32_MAX)
        return false;
    // Room for nine groups; a match with more still reports group 1.
    int ovector[30];
    // UTF-8 stays checked: a normalised text may still hold sequences PCRE
    // refuses, and unchecked they are undefined behaviour.
    const int rc = pcre_exec(pattern->code, pattern->extra, reinterpret_cast<const char*>(text + from),
                             static_cast<int>(to - from), 0, 0, ovector, 30);
    if (rc < 0 || (rc > 0 && rc < 2) || ovector[2] < 0)
        return false;
    group->start = from + ovector[2];
    group->end = from + ovector[3];
    return true;
}
