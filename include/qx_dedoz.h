/* qx_dedoz: content-filtering library of the mail-security server.
 * The flat C interface that a host loads and calls. */
#ifndef QX_DEDOZ_H
#define QX_DEDOZ_H

#include <stdint.h>

#if defined(_WIN32)
#  define QX_API __declspec(dllexport)
#else
#  define QX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Lock groups the host provides. */
typedef enum QxESync {
    QxESync_Mutex = 0,  /* 3 mutexes */
    QxESync_RwLock = 1  /* 6 reader/writer locks */
} QxESync;

/* What the library asks of a host lock. */
typedef enum QxELockAct {
    QxELockAct_Acquire = 0,
    QxELockAct_Release = 1,
    QxELockAct_AcquireShared = 2,
    QxELockAct_ReleaseShared = 3,
    QxELockAct_AcquireExclusive = 4,
    QxELockAct_ReleaseExclusive = 5
} QxELockAct;

/* The host's lock callback; its result is ignored. A host that calls the
 * library from several threads must pass one at start-up. */
typedef signed char (*QxFnLockCallback)(QxESync group, unsigned short index, QxELockAct action,
                                        const char* file, int line);

/* How many locks of a group the host must provide: 3, 6, or 0 for any other group. */
QX_API uint32_t kvqx_queryNumberOfLocks(QxESync group);

#ifdef __cplusplus
}

static_assert(sizeof(QxESync) == 4, "QxESync is 32-bit");
static_assert(sizeof(QxELockAct) == 4, "QxELockAct is 32-bit");
#else
_Static_assert(sizeof(QxESync) == 4, "QxESync is 32-bit");
_Static_assert(sizeof(QxELockAct) == 4, "QxELockAct is 32-bit");
#endif

#endif
