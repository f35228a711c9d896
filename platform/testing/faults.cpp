// The fault and call-count seam of the layer: tests arm failures here and the
// kernel, user and graphics calls consult it.
#include "faults.h"

#include <cstdint>
#include <cstring>

namespace {

struct ArmedFault {
    unsigned skip;  // calls that still succeed before the failures
    unsigned count; // failures still to come
};

ArmedFault armedFaults[TEST_FAULT_COUNT];
TestReadSizer readSizer;
// Counted on every call of the layer, the hot ones included (memory for each
// decoding table), so a call finds its slot by the address of its name
// literal, without comparing text; TestCallCount sums by content.
struct CallCounter {
    const char *name;
    unsigned count;
};
constexpr size_t COUNTER_SLOTS = 256; // well above the number of counted functions
CallCounter callCounters[COUNTER_SLOTS];

} // namespace

bool FaultFires(TestFault fault) {
    if (fault < 0 || fault >= TEST_FAULT_COUNT)
        return false;
    ArmedFault &armed = armedFaults[fault];
    if (armed.count == 0)
        return false;
    if (armed.skip > 0) {
        armed.skip--;
        return false;
    }
    armed.count--;
    return true;
}

void CountCall(const char *name) {
    size_t slot = (reinterpret_cast<uintptr_t>(name) >> 3) % COUNTER_SLOTS;
    for (size_t probes = 0; probes < COUNTER_SLOTS; ++probes) {
        CallCounter &counter = callCounters[slot];
        if (counter.name == name || counter.name == nullptr) {
            counter.name = name;
            counter.count++;
            return;
        }
        slot = (slot + 1) % COUNTER_SLOTS;
    }
}

UINT ReadSizeLimit(UINT requested) {
    if (readSizer == nullptr)
        return requested;
    UINT allowed = readSizer(requested);
    return allowed < requested ? allowed : requested;
}

void FaultsReset(void) {
    for (ArmedFault &armed : armedFaults)
        armed = ArmedFault{0, 0};
    readSizer = nullptr;
    for (CallCounter &counter : callCounters)
        counter = CallCounter{nullptr, 0};
}

void TestFailCall(TestFault fault, unsigned skip, unsigned count) {
    if (fault < 0 || fault >= TEST_FAULT_COUNT)
        return;
    armedFaults[fault] = ArmedFault{skip, count};
}

void TestSetReadSizer(TestReadSizer sizer) {
    readSizer = sizer;
}

unsigned TestCallCount(const char *function) {
    if (function == nullptr)
        return 0;
    unsigned total = 0;
    for (const CallCounter &counter : callCounters)
        if (counter.name != nullptr && std::strcmp(counter.name, function) == 0)
            total += counter.count;
    return total;
}
