// Decoders of the methods a distribution library does the work for: 12 bzip2 (libbz2), 14 LZMA
// and 95 XZ (liblzma), 93 Zstandard (libzstd). Each takes the member's compressed bytes through
// the byte-taking step and writes through the output routine like the classic decoders; the
// library's stream state lives in the call. Results: Ok; BadData (invalid, truncated, or more
// output than the stated size); NoMemory; LimitExceeded (the stated dictionary is over
// LIBRARY_DICTIONARY_LIMIT, dictionarySize holds it); SizeMismatch (the stream ended before the
// member's compressed bytes, bytesUsed holds what it used); OutputStopped.
#pragma once

#include "codecs/codec_io.h"

DecodeResult Bzip2Member(DecodeContext& in);
DecodeResult LzmaMember(DecodeContext& in);
DecodeResult XzMember(DecodeContext& in);
DecodeResult ZstdMember(DecodeContext& in);
