// The steps every decoder built on a distribution library shares: the library reads the
// member's bytes straight from the input buffer (taken in bulk, with TakeByte's bookkeeping),
// and its output goes to WriteOutput in pieces of the window, never past the member's stated
// size. The state is the caller's (one LibraryInput and one LibraryOutput per member decode).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codecs/codec_io.h"

// The largest dictionary (window) a library method may ask for: 256 MiB. A member that states
// a larger one is refused with DecodeResult::LimitExceeded before anything is allocated.
constexpr uint64_t LIBRARY_DICTIONARY_LIMIT = uint64_t{256} << 20;
// What the library may allocate beyond the dictionary (its own tables and buffers).
constexpr uint64_t LIBRARY_OVERHEAD_LIMIT = uint64_t{16} << 20;

// Bytes taken from the input buffer and not yet consumed by the library. `next` and `available`
// are what the library's next_in / avail_in start from; Consumed() books what it used.
struct LibraryInput {
    const uint8_t* next = nullptr;
    size_t available = 0;
    uint64_t taken = 0;  // member bytes taken out of the buffer so far
    bool ended = false;  // the member's compressed bytes are all taken (or unreadable)

    void Consumed(const void* newNext)
    {
        const uint8_t* now = static_cast<const uint8_t*>(newNext);
        available -= static_cast<size_t>(now - next);
        next = now;
    }
    // Compressed bytes the library has used (taken and consumed).
    uint64_t Used() const { return taken - available; }
};

// When the library has consumed what it was given: takes the member's bytes the input buffer
// holds, refilling it when it is empty. Sets `ended` once nothing more comes.
void FeedLibrary(DecodeContext& in, LibraryInput& input);

// The output side: the window as the library's output area, and the member's stated size as
// the limit (the engine states it also for a data-descriptor member, from the central entry).
struct LibraryOutput {
    explicit LibraryOutput(DecodeContext& in);
    uint8_t* area = nullptr;
    size_t areaSize = 0;
    uint64_t limit = 0;
    uint64_t written = 0;
};

// Hands `length` bytes of the output area to WriteOutput. Ok; OutputStopped when the output
// routine said stop; BadData when they would pass the stated size (what fits is written).
DecodeResult EmitLibraryOutput(DecodeContext& in, LibraryOutput& output, size_t length);

// After the library reported the end of its stream: Ok when the member's compressed bytes end
// there too, else SizeMismatch with bytesUsed set to the bytes the stream used (trailing bytes).
DecodeResult FinishLibraryStream(DecodeContext& in, const LibraryInput& input);
