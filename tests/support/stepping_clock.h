// A manual clock that moves on by a fixed step each time its tick count is read: a loop that
// polls until a time-out passes meets it after a bounded number of rounds, without a real wait.
#pragma once

#include "platform/clock.h"

class SteppingClock : public ManualClock {
public:
    explicit SteppingClock(ULONGLONG stepMilliseconds) : m_step(stepMilliseconds) {}
    ULONGLONG TickCount64() override {
        ULONGLONG now = ManualClock::TickCount64();
        Advance(m_step);
        return now;
    }

private:
    ULONGLONG m_step;
};
