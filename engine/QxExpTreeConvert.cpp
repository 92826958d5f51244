#include "engine/QxExpTree.h"

// Until keyword patterns are built, a parsed tree is accepted as it stands
// and its nodes carry no pattern.
bool qx_Pattern_FromExpTree(QxExpTree*, uint32_t, uint32_t, const QxSynonymList*)
{
    return true;
}
