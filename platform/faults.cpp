// The fault and call-count seam of the layer: tests arm failures here and the
// kernel, user and graphics calls consult it.
#include "faults.h"

#include <map>
#include <string>

namespace {

struct ArmedFault {
    unsigned skip;  // calls that still succeed before the failures
    unsigned count; // failures still to come
};

ArmedFault armedFaults[TEST_FAULT_COUNT];
TestReadSizer readSizer;
// Keyed by content, so that a test's own copy of a name finds the count.
std::map<std::string, unsigned, std::less<>> callCounts;

} // namespace

bool FaultFires(TestFault fault)
{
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

void CountCall(const char *name)
{
    auto found = callCounts.find(std::string_view(name));
    if (found == callCounts.end())
        callCounts.emplace(name, 1);
    else
        found->second++;
}

UINT ReadSizeLimit(UINT requested)
{
    if (readSizer == nullptr)
        return requested;
    UINT allowed = readSizer(requested);
    return allowed < requested ? allowed : requested;
}

void FaultsReset(void)
{
    for (ArmedFault &armed : armedFaults)
        armed = ArmedFault{0, 0};
    readSizer = nullptr;
    callCounts.clear();
}

void TestFailCall(TestFault fault, unsigned skip, unsigned count)
{
    if (fault < 0 || fault >= TEST_FAULT_COUNT)
        return;
    armedFaults[fault] = ArmedFault{skip, count};
}

void TestSetReadSizer(TestReadSizer sizer)
{
    readSizer = sizer;
}

unsigned TestCallCount(const char *function)
{
    if (function == nullptr)
        return 0;
    auto found = callCounts.find(std::string_view(function));
    return found == callCounts.end() ? 0 : found->second;
}
