#include "qx_dedoz.h"

extern "C" QX_API uint32_t kvqx_queryNumberOfLocks(QxESync group)
{
    switch (group) {
    case QxESync_Mutex: return 3;
    case QxESync_RwLock: return 6;
    default: return 0;
    }
}
