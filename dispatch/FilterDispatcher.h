// The dispatcher of message scanning. It holds no state: one object is made
// at start-up and freed at the tear-down.
#pragma once

class CFilterDispatcher {
public:
    CFilterDispatcher() = default;
    ~CFilterDispatcher() = default;
};
