/*
 * Pairs an acquire call on the host's lock callback with its matching release, which is worked out
 * at construction so that the destructor only has to repeat the same group, index and source
 * position.
 */
#include "int_common/src/LockSentry.h"

#include "int_common/src/QxError.h"

namespace {

uint32_t ReleaseFor(uint32_t action)
{
    switch (action) {
    case QxELockAct_AcquireShared:
        return QxELockAct_ReleaseShared;
    case QxELockAct_AcquireExclusive:
        return QxELockAct_ReleaseExclusive;
    // Every action other than the shared and exclusive acquires is undone by the plain release.
    default:
        return QxELockAct_Release;
    }
}

}  // namespace

CLockSentry::CLockSentry(QxFnLockCallback callback_, QxESync group_, uint16_t index_, QxELockAct action_,
                         const char* file_, int line_)
    : callback(callback_),
      group(static_cast<uint32_t>(group_)),
      index(index_),
      action(static_cast<uint32_t>(action_)),
      line(line_),
      releaseAction(ReleaseFor(static_cast<uint32_t>(action_)))
{
    qx_CopySourceFileName(file, file_);
    if (callback)
        callback(static_cast<QxESync>(group), static_cast<unsigned short>(index), static_cast<QxELockAct>(action),
                 file, line);
}

CLockSentry::~CLockSentry()
{
    if (callback)
        callback(static_cast<QxESync>(group), static_cast<unsigned short>(index),
                 static_cast<QxELockAct>(releaseAction), file, line);
}
