// Unreduce (methods 2 to 5): follower sets and the 144 marker layer.
#pragma once

#include "codecs/codec_io.h"

// Ok once the stated size is produced or the data end (the CRC judges the rest);
// OutputStopped; BadCodes for a method outside 2 to 5.
DecodeResult UnreduceMember(DecodeContext& in);
