// Inflate (method 8, RFC 1951) through the context's DecodeWindow to WriteOutput.
#pragma once

#include "codecs/codec_io.h"

// Ok decoded to its end; BadData invalid data (also data ending before the last block);
// BadCodes block type 3 or an over-subscribed code; NoMemory; OutputStopped.
DecodeResult InflateMember(DecodeContext& in);
// Releases the fixed-code tables shared by every decode (none may be running).
void ReleaseFixedTables();
