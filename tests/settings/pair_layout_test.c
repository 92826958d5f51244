/* Builds header-field lists through the list functions and reads them back
 * the way a host does: by the byte offsets of the two records alone. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "settings/qx_Str2Pair.h"

static int failures = 0;

/* Counts a failure and goes on, so a pointer tested here still needs its own if before it is used.
   The do/while makes the macro a single statement, so it can stand under an unbraced if. */
#define CHECK(cond)                                                      \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                  \
        }                                                                \
    } while (0)

/* Copies the pointer's bytes out with memcpy, so neither a record type nor an alignment is
   assumed. The base must not be null, and the offsets passed in hold for 8-byte pointers. */
static const void* ptr_at(const void* base, size_t offset)
{
    const void* p;
    memcpy(&p, (const unsigned char*)base + offset, sizeof p);
    return p;
}

/* Field record: name[i] at 8i, value[i] at 80 + 8i, params[i] at 160 + 8i, next at 240. */
static const char* field_name(const void* b, int i) { return (const char*)ptr_at(b, 8u * i); }
static const char* field_value(const void* b, int i) { return (const char*)ptr_at(b, 80u + 8u * i); }
static const void* field_params(const void* b, int i) { return ptr_at(b, 160u + 8u * i); }
static const void* field_next(const void* b) { return ptr_at(b, 240); }
/* Pair record: key[i] at 8i, value[i] at 80 + 8i, next at 160. */
static const char* pair_key(const void* b, int i) { return (const char*)ptr_at(b, 8u * i); }
static const char* pair_value(const void* b, int i) { return (const char*)ptr_at(b, 80u + 8u * i); }
static const void* pair_next(const void* b) { return ptr_at(b, 160); }

/* Null counts as unequal, so an empty slot fails its check instead of reaching strcmp. */
static int streq(const char* a, const char* b) { return a && b && strcmp(a, b) == 0; }

static int alloc_calls = 0;
/* Number of the call to fail, counted from 1. The counter is raised before the comparison, so 0
   fails none. */
static int alloc_fail_at = 0;
static void* failing_alloc(size_t n)
{
    return ++alloc_calls == alloc_fail_at ? NULL : malloc(n);
}

static void walk_built_list(void)
{
    tagQxSStr2PairLink* list = allocStr2PairLink();
    char field[32];
    char sub[512] = "";
    int f, k;
    const void *b, *p;

    CHECK(list != NULL);
    /* Eleven pairs are one more than a pair record holds. The text takes 10 x 10 + 12 = 112 bytes,
       well inside sub, and its closing TAB must not yield a twelfth pair. */
    for (k = 0; k < 11; ++k) {
        char piece[32];
        snprintf(piece, sizeof piece, "Key%d\tVal%d\t", k, k);
        strcat(sub, piece);
    }
    for (f = 0; f < 11; ++f) {
        snprintf(field, sizeof field, "Field%d\tvalue %d", f, f);
        CHECK(addStr2Pair(list, field, f == 0 ? sub : NULL));
    }

    b = list;
    for (f = 0; f < 10; ++f) {
        snprintf(field, sizeof field, "field%d", f);
        CHECK(streq(field_name(b, f), field));
        snprintf(field, sizeof field, "value %d", f);
        CHECK(streq(field_value(b, f), field));
        /* Both sides are truth values: field 0 must have parameters and fields 1 to 9 must have
           none. */
        CHECK((field_params(b, f) != NULL) == (f == 0));
    }
    p = field_params(b, 0);
    for (k = 0; k < 10; ++k) {
        snprintf(field, sizeof field, "key%d", k);
        CHECK(streq(pair_key(p, k), field));
        snprintf(field, sizeof field, "Val%d", k);
        CHECK(streq(pair_value(p, k), field));
    }
    p = pair_next(p);
    CHECK(p != NULL);
    if (p) {
        CHECK(streq(pair_key(p, 0), "key10"));
        CHECK(streq(pair_value(p, 0), "Val10"));
        CHECK(pair_key(p, 1) == NULL && pair_value(p, 1) == NULL);
        CHECK(pair_next(p) == NULL);
    }

    b = field_next(b);
    CHECK(b != NULL);
    if (b) {
        CHECK(streq(field_name(b, 0), "field10"));
        CHECK(streq(field_value(b, 0), "value 10"));
        CHECK(field_params(b, 0) == NULL);
        CHECK(field_name(b, 1) == NULL);
        CHECK(field_next(b) == NULL);
    }

    /* A copy that fails (the field's value) leaves the slot free. */
    alloc_calls = 0;
    /* The second field record has slot 1 free, so this add needs no new record: call 1 copies the
       name and call 2, the failing one, the value. */
    alloc_fail_at = 2;
    qx_SetPairAllocator(failing_alloc);
    CHECK(!addStr2Pair(list, "Broken\tfield", "a\tb"));
    qx_SetPairAllocator(NULL);
    b = field_next(list);
    if (b) {
        CHECK(field_name(b, 1) == NULL);
        CHECK(field_value(b, 1) == NULL);
        CHECK(field_params(b, 1) == NULL);
    }
    /* The next field must land in the same slot 1, which shows that the failed add used up no
       place. */
    CHECK(addStr2Pair(list, "After\tok", NULL));
    if (b)
        CHECK(streq(field_name(b, 1), "after"));
    freeStr2PairLink(list);
}

int main(void)
{
    walk_built_list();
    if (failures) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    return 0;
}
