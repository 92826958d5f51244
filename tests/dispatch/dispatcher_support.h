// A message state with a content filter for "offer", reached through a
// per-call record as the exports hand it to the dispatcher.
#pragma once

#include <string>

#include "dispatch/FilterDispatcher.h"
#include "dispatch/SaaSOptor.h"
#include "dispatch/entity_scan_support.h"

namespace entitytest {

// A medium neither memory nor file.
class OtherMedium : public CMediaBase {
public:
    const void* GetData() const override { return ""; }
    uint64_t GetSize() const override { return 0; }
    uint32_t GetType() const override { return 3; }
};

class DispatcherTest : public EntityTest {
protected:
    void SetUp() override
    {
        EntityTest::SetUp();
        m.Add(evaltest::ContentFilter({{"offer"}}));
        Open();
        record = {4, m.info};
        cell = &record;
        optor = {&cell, 1};
    }
    void TearDown() override
    {
        SetAttachmentRoad(nullptr);
        SetEmbeddedPass(nullptr);
        EntityTest::TearDown();
    }

    // The captured lines of the level holding the piece.
    int Lines(int level, const std::string& piece)
    {
        int n = 0;
        for (const QxDebugLine& line : qxDebugCaptureTake())
            n += line.level == level && line.text.find(piece) != std::string::npos;
        return n;
    }

    CFilterDispatcher dispatcher;
    tagQxData record{};
    void* cell = nullptr;
    tagSaaSOptor optor{};
};

}  // namespace entitytest
