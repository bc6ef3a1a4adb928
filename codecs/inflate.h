// Inflate (method 8, RFC 1951) through DecodeWindow to WriteOutput.
#pragma once

// 0 decoded to its end; 1 invalid data (also data ending before the last block); 2 block type 3
// or an over-subscribed code; 3 out of memory.
int InflateMember();
// Releases the fixed-code tables kept for the run.
void ReleaseFixedTables();

// Test switch: true makes every block go through the checked one-symbol-at-a-time path (the
// fast literal/match loop and the bulk stored copy are skipped). Results are the same.
extern bool inflateSlowPathOnly;
