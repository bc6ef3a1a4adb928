// PPMd (method 98, variant I revision 1): the member's 2-byte parameter word, then the range
// coded stream, decoded through the byte-taking step into DecodeWindow and handed to
// WriteOutput. The model lives in the call: its memory is what the member asks for (at most
// PPMD_MEMORY_LIMIT, the most the parameter word can state) plus the model's own few KiB.
#pragma once

#include <cstdint>

#include "codecs/codec_io.h"

constexpr uint32_t PPMD_MEMORY_LIMIT = 256u << 20;

// Ok: decoded to the end mark at the stated size (or, for a data-descriptor member whose local
// header leaves the size 0, to the end mark). BadData: invalid or truncated data, an end mark
// before the stated size or data beyond it. BadCodes: parameters no decoder of the variant
// takes (order below 2, a restoration method other than restart and cut-off). NoMemory: the
// model memory could not be had. SizeMismatch: decoded, with bytes left after the end mark;
// bytesUsed holds the bytes used. OutputStopped: the output routine said stop. Once the
// parameter word is read, dictionarySize holds the model memory it states.
DecodeResult PpmdMember(DecodeContext& in);
