// A large member's output on a thread of its own (see output_writer.h).
// Threads: the decoding thread fills the current slot of the ring without the lock and hands it
// over under the lock; the writer takes handed slots in order, runs the output routine on their
// pieces without the lock, and marks them done under it. The writer's output state (state_) is
// the writer's from Start to its end, the decoding thread's after the join. A question of the
// writer waits under the lock for the decoding thread's answer; the decoding thread looks for
// questions wherever it waits, so neither side waits for the other for ever.
#include "engine/output_writer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "engine/archive_state.h"
#include "engine/engine_options.h"

namespace {

// PEELBOX_OUTPUT_THREAD: -1 unset (the rule), 0 never, 1 every member the writer can take.
int OutputThreadSetting()
{
    static const int setting = [] {
        const char* given = std::getenv("PEELBOX_OUTPUT_THREAD");
        if (given == nullptr || given[0] == '\0' || given[1] != '\0') return -1;
        return given[0] == '0' ? 0 : given[0] == '1' ? 1 : -1;
    }();
    return setting;
}

// Copies a decoded piece into its slot. The slot's lines were last read by the writer's core,
// so a plain store first fetches each line back from there; x86-64 stores that bypass the
// caches (whole 64-byte lines, write-combined) skip that fetch: the copy took 3-7 % of the
// decoding thread's samples with memcpy, 2-2.7 % with these (one 200 MB Deflate member). The
// writer then reads the slot from memory, which its side has time for. FenceRing orders them
// before the hand-over.
void CopyToRing(uint8_t* dst, const uint8_t* src, uint32_t n)
{
#if defined(__x86_64__)
    if (n >= 1024) {
        // Up to 16-byte alignment of the target with plain stores, then 64 bytes a step.
        uint32_t head = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(dst) & 15);
        std::memcpy(dst, src, head);
        dst += head;
        src += head;
        n -= head;
        for (; n >= 64; n -= 64, src += 64, dst += 64) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16));
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 32));
            __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + 48), d);
        }
    }
#endif
    std::memcpy(dst, src, n);
}

// The ring's bypassing stores reach memory before the stores after this (the hand-over's).
void FenceRing()
{
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

}  // namespace

bool ProcessorShare::TakeSpare()
{
    unsigned busy = busy_.load(std::memory_order_relaxed);
    while (busy < processors_)
        if (busy_.compare_exchange_weak(busy, busy + 1, std::memory_order_relaxed)) return true;
    return false;
}

// Whether the member gets a writer (see output_writer.h); *counted: a processor of the shared
// budget was taken for it.
bool WantsOutputThread(const ArchiveState& a, unsigned method, bool* counted)
{
    *counted = false;
    if (engineOptions.testOnly || method == 0 || a.outputFile == INVALID_HANDLE_VALUE) return false;
    int setting = OutputThreadSetting();
    if (setting >= 0) return setting == 1;
    if (a.uncompressedSize < OUTPUT_THREAD_MIN_SIZE) return false;
    // The member loop's own context decodes alone: a second processor is enough.
    if (a.processorShare == nullptr) return UsableProcessors() > 1;
    *counted = a.processorShare->TakeSpare();
    return *counted;
}

OutputWriter::OutputWriter() = default;

OutputWriter::~OutputWriter() { Finish(); }

bool OutputWriter::Start(ArchiveState& a, MemberReporter& reporter, unsigned method)
{
    said_ = &reporter;
    if (a_ != nullptr || !WantsOutputThread(a, method, &sharedProcessor_)) return false;
    share_ = a.processorShare;
    // The writer's output state, its conversion target (the decoder keeps writing into the
    // context's buffers) and the ring; without the memory for them the member runs as it
    // would without writer.
    state_.reset(new (std::nothrow) ArchiveState);
    if (a.memberFlags & MEMBER_CONVERT)
        conversion_.reset(new (std::nothrow) uint8_t[CONVERSION_BUFFER_SIZE]);
    ring_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(SLOTS) * SLOT_BYTES]);
    bool ready = state_ && ring_ && (conversion_ || !(a.memberFlags & MEMBER_CONVERT));
    if (ready) {
        // The member's output state as reset, its file; one conversion area serves both
        // targets: the routine converts into one at a time, each piece into at most
        // CONVERSION_BUFFER_SIZE bytes.
        ArchiveState& s = *state_;
        s.runningCrc = a.runningCrc;
        s.bytesDecoded = a.bytesDecoded;
        s.diskFullState = a.diskFullState;
        s.firstWrite = a.firstWrite;
        s.pendingCR = a.pendingCR;
        s.outputFile = a.outputFile;
        s.memberFlags = a.memberFlags;
        std::memcpy(s.memberName, a.memberName, sizeof s.memberName);
        s.outputBuffer = conversion_.get();
        s.ConversionBuffer = conversion_.get();
        ready = thread_.Start([this] { WriterBody(); }, "peelbox-writer");
    }
    if (!ready) {
        Release();
        return false;
    }
    a_ = &a;
    a.outputWriter = this;
    return true;
}

void OutputWriter::Release()
{
    if (sharedProcessor_) share_->Leave();
    sharedProcessor_ = false;
    a_ = nullptr;  // said_ stays: the gate passes the member's later messages straight on
    ring_.reset();
    state_.reset();
    conversion_.reset();
}

// ---- The decoding thread's side ----------------------------------------------------------------

template <class Done>
void OutputWriter::WaitFor(Done done)
{
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        if (!messages_.empty()) {
            std::vector<std::string> texts;
            texts.swap(messages_);
            hold.unlock();
            for (const std::string& text : texts) said_->Say(text.c_str());
            hold.lock();
            continue;
        }
        if (asking_ && answer_ < 0) {
            std::string question = question_;
            hold.unlock();
            bool goOn = said_->ContinueAfterFailedWrite(question.c_str());
            hold.lock();
            answer_ = goOn ? 1 : 0;
            if (!goOn) stopped_ = true;
            toWriter_.notify_one();
            continue;
        }
        if (done()) return;
        toDecoder_.wait(hold);
    }
}

void OutputWriter::HandOff()
{
    FenceRing();
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++handed_;
        toWriter_.notify_one();
    }
    // The next slot is free once the writer is done with the one SLOTS places before it.
    WaitFor([this] { return handed_ - done_ < SLOTS; });
    Slot& next = slots_[handed_ % SLOTS];
    next.used = 0;
    next.count = 0;
}

DecodeResult OutputWriter::Take(const uint8_t* bytes, uint32_t length, int choice)
{
    while (length > 0 && !stopped_) {
        // Pieces are at most a window or an output buffer long; a longer one (none today) goes
        // in parts of a slot, which the conversion cuts at the same places.
        static_assert(SLOT_BYTES % CONVERSION_BUFFER_SIZE == 0 && SLOT_BYTES >= OUTPUT_BUFFER_SIZE);
        uint32_t n = length < SLOT_BYTES ? length : SLOT_BYTES;
        Slot* slot = &slots_[handed_ % SLOTS];
        if (slot->used + n > SLOT_BYTES || slot->count == SLOT_PIECES) {
            HandOff();
            slot = &slots_[handed_ % SLOTS];
            if (stopped_) break;
        }
        CopyToRing(SlotBytes(handed_) + slot->used, bytes, n);
        slot->pieces[slot->count++] = Piece{slot->used, n, choice};
        slot->used += n;
        bytes += n;
        length -= n;
        // A slot that cannot take another piece of this size goes now, not at the next one.
        if (slot->used + n > SLOT_BYTES || slot->count == SLOT_PIECES) HandOff();
    }
    return stopped_ ? DecodeResult::OutputStopped : DecodeResult::Ok;
}

bool OutputWriter::BeforeMessage()
{
    if (a_ == nullptr) return true;
    if (stopped_) return false;
    if (slots_[handed_ % SLOTS].count > 0) HandOff();
    WaitFor([this] { return done_ == handed_; });
    return !stopped_;
}

void OutputWriter::Finish()
{
    if (a_ == nullptr) return;
    if (!stopped_ && slots_[handed_ % SLOTS].count > 0) HandOff();
    WaitFor([this] { return done_ == handed_; });
    {
        std::lock_guard<std::mutex> hold(lock_);
        closing_ = true;
        toWriter_.notify_one();
    }
    thread_.Join();
    ArchiveState& a = *a_;
    const ArchiveState& s = *state_;
    a.runningCrc = s.runningCrc;
    a.bytesDecoded = s.bytesDecoded;
    a.diskFullState = s.diskFullState;
    a.firstWrite = s.firstWrite;
    a.pendingCR = s.pendingCR;
    a.outputWriter = nullptr;
    Release();
}

void OutputWriter::GateReporter::Say(const char* text)
{
    if (writer.BeforeMessage()) writer.said_->Say(text);
}

bool OutputWriter::GateReporter::ContinueAfterFailedWrite(const char* question)
{
    return writer.said_->ContinueAfterFailedWrite(question);
}

// ---- The writer thread -------------------------------------------------------------------------

void OutputWriter::WriterBody()
{
    ArchiveState& s = *state_;
    for (uint64_t next = 0;; ++next) {
        {
            std::unique_lock<std::mutex> hold(lock_);
            toWriter_.wait(hold, [&] { return handed_ > next || closing_; });
            if (handed_ == next) return;  // closing, every slot done
        }
        // The slot is the writer's until it is marked done: the decoder fills another.
        const Slot& slot = slots_[next % SLOTS];
        const uint8_t* bytes = SlotBytes(next);
        for (unsigned i = 0; i < slot.count && s.diskFullState != 2; ++i) {
            const Piece& p = slot.pieces[i];
            RunOutputRoutine(s, writerReporter_, bytes + p.offset, p.length, p.choice);
        }
        std::lock_guard<std::mutex> hold(lock_);
        done_ = next + 1;
        toDecoder_.notify_one();
    }
}

void OutputWriter::WriterReporter::Say(const char* text)
{
    std::lock_guard<std::mutex> hold(writer.lock_);
    writer.messages_.emplace_back(text);
    writer.toDecoder_.notify_one();
}

bool OutputWriter::WriterReporter::ContinueAfterFailedWrite(const char* question)
{
    std::unique_lock<std::mutex> hold(writer.lock_);
    writer.question_ = question;
    writer.answer_ = -1;
    writer.asking_ = true;
    writer.toDecoder_.notify_one();
    writer.toWriter_.wait(hold, [&] { return writer.answer_ >= 0; });
    writer.asking_ = false;
    return writer.answer_ == 1;
}
