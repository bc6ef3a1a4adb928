// Explode (method 6): 4 KB / 8 KB dictionary, two or three Shannon-Fano trees.
#pragma once

#include "codecs/codec_io.h"

// Ok; BadData invalid code or incomplete tree (also data running out); BadCodes over-subscribed
// tree; NoMemory; BadLengthList; OutputStopped; SizeMismatch ended but used a number of
// compressed bytes other than the compressed size (in.bytesUsed holds the number used).
DecodeResult ExplodeMember(DecodeContext& in);
