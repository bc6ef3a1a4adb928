// Switches and counters the codec tests reach; production code never sets them. The switches
// choose a decoder's plain path where it has a faster one (results are the same either way);
// the counters watch the table builder's allocations.
#pragma once

#include <atomic>

struct CodecTestSwitches {
    // Inflate: every block through the checked one-symbol-at-a-time path (the fast
    // literal/match loop, the fast code-length reader and the bulk stored copy are skipped).
    std::atomic<bool> inflateSlowPathOnly{false};
    // Unshrink: every code decoded by walking its prefix chain (the occurrence cache, which
    // copies a string from where it already stands in the output, is skipped).
    std::atomic<bool> unshrinkWalkOnly{false};
    // Table builder: -1 never fails; N >= 0 lets N more table allocations succeed and fails
    // the next one (then it is -1 again).
    std::atomic<int> huffTableFailCountdown{-1};
    // Table blocks currently allocated by the builder and not yet released.
    std::atomic<int> huffTableBlocksLive{0};
};

extern CodecTestSwitches codecTestSwitches;
