// Method 98: the parameter word, the model set up from it, and the loop that decodes symbols
// into DecodeWindow until the stated size, then checks for the end mark. Input reaches the
// range decoder in runs taken in bulk from the input buffer (TakeBulk keeps TakeByte's
// bookkeeping); what the decoder has not used of the last run is given back to the count of
// bytes used.
#include "codecs/ppmd.h"

#include <memory>
#include <new>

#include "codecs/ppmd_model.h"
#include "codecs/ppmd_range.h"

namespace {

constexpr uint32_t PIECE_SIZE = DECODE_WINDOW_SIZE;  // converted output must fit the output buffer

// The runs of the member's bytes that the input buffer holds, refilled as the decoder needs.
struct MemberInput {
    PpmdInput run;
    DecodeContext* in = nullptr;
};

bool RefillRun(PpmdInput& run)
{
    MemberInput& input = *static_cast<MemberInput*>(run.owner);
    uint32_t count = BytesAvailable(*input.in);
    if (count == 0) count = FillInput(*input.in);
    if (count == 0) return false;
    run.next = TakeBulk(*input.in, count);
    run.end = run.next + count;
    return true;
}

}  // namespace

DecodeResult PpmdMember(DecodeContext& in)
{
    // 1. The parameter word: order - 1, memory in MiB - 1, restoration method.
    int low = TakeByte(in);
    int high = TakeByte(in);
    if (low < 0 || high < 0) return DecodeResult::BadData;
    unsigned word = static_cast<unsigned>(low) | static_cast<unsigned>(high) << 8;
    unsigned order = (word & 0x0F) + 1;
    uint32_t megabytes = ((word >> 4) & 0xFF) + 1;
    unsigned restoreMethod = word >> 12;
    in.dictionarySize = uint64_t{megabytes} << 20;
    if (order < PPMD_MIN_ORDER || restoreMethod > PPMD_RESTORE_CUT_OFF)
        return DecodeResult::BadCodes;
    static_assert((uint64_t{0xFF} + 1) << 20 <= PPMD_MEMORY_LIMIT, "every stated size is taken");

    // 2. The model and the range decoder.
    std::unique_ptr<PpmdModel> model(new (std::nothrow) PpmdModel);
    if (!model || !model->Allocate(megabytes << 20)) return DecodeResult::NoMemory;
    MemberInput input;
    input.in = &in;
    input.run.refill = RefillRun;
    input.run.owner = &input;
    PpmdRangeDecoder rc(input.run);
    if (!rc.Start()) return DecodeResult::BadData;
    model->Init(order, restoreMethod);

    // 3. Symbols into the window, a piece at a time, up to the stated size. With a data
    //    descriptor and no size in the local header the end mark alone ends the member.
    bool sized = in.uncompressedSize != 0 || (in.generalFlags & 0x08) == 0;
    uint64_t left = in.uncompressedSize;
    uint8_t* window = in.DecodeWindow;
    int symbol = 0;
    while (!sized || left != 0) {
        uint32_t piece = PIECE_SIZE;
        if (sized && left < piece) piece = static_cast<uint32_t>(left);
        uint32_t filled = 0;
        while (filled < piece) {
            symbol = model->DecodeSymbol(rc);
            if (symbol < 0 || rc.Overran()) break;
            window[filled++] = static_cast<uint8_t>(symbol);
        }
        if (filled != 0) {
            DecodeResult written = WriteOutput(in, window, filled, 0);
            if (written != DecodeResult::Ok) return written;
        }
        left -= filled;
        if (filled < piece) break;
    }

    // 4. The end. Cut short: an end mark, invalid data or the end of input before the stated
    //    size. At the size the end mark follows; an end of input there is the end of a stream
    //    written without the mark; a further symbol is data beyond the stated size.
    if (sized && left != 0) return DecodeResult::BadData;
    if (sized) {
        symbol = model->DecodeSymbol(rc);
        if (rc.Overran()) return DecodeResult::Ok;
    }
    if (symbol != PPMD_END_MARK || rc.Overran()) return DecodeResult::BadData;

    // 5. Bytes of the member after the end mark.
    uint64_t trailing = static_cast<uint64_t>(input.run.end - input.run.next);
    if (in.compressedLeft > 0) trailing += static_cast<uint64_t>(in.compressedLeft);
    if (trailing != 0) {
        in.bytesUsed = static_cast<int64_t>(in.compressedSize - trailing);
        return DecodeResult::SizeMismatch;
    }
    return DecodeResult::Ok;
}
