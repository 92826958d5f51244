#include "textextract_variant.h"

namespace {

// The viewer registration is required although never called.
TEST(TextExtractNoViewer, RefusesAnEngineWithoutTheViewerEntry)
{
    qxtest_StartVariant(true);
}

}  // namespace
