// Inflate (method 8, RFC 1951) and its Deflate64 variant (method 9: 64 KiB window, longer
// lengths and distances) through the context's DecodeWindow to WriteOutput.
#pragma once

#include "codecs/codec_io.h"

// Ok decoded to its end; BadData invalid data (also data ending before the last block);
// BadCodes block type 3 or an over-subscribed code; NoMemory; OutputStopped. The output goes
// through all 64 KiB of DecodeWindow, handed out each time it fills (the history is 32 KiB).
DecodeResult InflateMember(DecodeContext& in);
// Deflate64, with the same results; its history is the whole 64 KiB of DecodeWindow.
DecodeResult Deflate64Member(DecodeContext& in);
// Releases the fixed-code tables of both variants, shared by every decode (none may be
// running).
void ReleaseFixedTables();
