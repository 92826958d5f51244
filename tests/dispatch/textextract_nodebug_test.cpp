#include "textextract_variant.h"

namespace {

// The debug log is optional: the engine starts without it.
TEST(TextExtractNoDebug, StartsWithoutTheDebugLog)
{
    qxtest_StartVariant(false);
}

}  // namespace
