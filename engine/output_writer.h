// A large member's pipeline: its decoder goes on while a second thread runs the output routine
// (CRC-32, line-end conversion, the writes) over the bytes decoded before. The decoder's pieces
// are copied into a small ring of buffers and handed over a buffer at a time; the writer runs the
// output routine on each piece exactly as the decoding thread would have run it, in order, on an
// output state of its own, which goes back to the member's context once the last piece is done.
//
// What the member shows and leaves is what the run without writer gives:
// - the write calls are the same, on the same bytes, in the same order;
// - a failed write's question is asked by the decoding thread (through its reporter, so on the
//   main thread, as before), and before any message of the member that the decoder gives after
//   the piece that failed: every message of the member first waits until the pieces before it
//   are written;
// - after a failed write answered No the serial decoder stops at that piece: the writer drops
//   every piece after it, the decoder is told to stop, and the member's messages from then on
//   are dropped (the serial run never got to them);
// - the member's CRC, size and line-end state are those of the same pieces.
//
// The writer is used for members that pay: large ones (OUTPUT_THREAD_MIN_SIZE), with a processor
// to spare (ProcessorShare); not Stored ones (their copy ends at a failed write whatever the
// answer, which only the decoding thread learns in time); never in test mode (measured on one
// 200 MB Deflate member: the CRC the writer would take over is 2.5 % of the decoding thread's
// samples, the copy into the ring that would replace it 2-2.7 %, before the hand-overs and the
// thread's start).
// PEELBOX_OUTPUT_THREAD=0 never uses it, =1 for every member it can take, whatever its size
// and the processors (for tests).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "codecs/decode_result.h"
#include "engine/member_decode.h"
#include "platform/worker_threads.h"

struct ArchiveState;

// The processors the decoding threads of a run may use, and how many of them are at work now:
// a worker counts itself while it runs a member, and a writer thread while it runs.
class ProcessorShare {
public:
    explicit ProcessorShare(unsigned processors) : processors_(processors) {}
    ProcessorShare(const ProcessorShare&) = delete;
    ProcessorShare& operator=(const ProcessorShare&) = delete;
    void Enter() { busy_.fetch_add(1, std::memory_order_relaxed); }
    void Leave() { busy_.fetch_sub(1, std::memory_order_relaxed); }
    // Counts one more thread at work when a processor is free for it.
    bool TakeSpare();

private:
    const unsigned processors_;
    std::atomic<unsigned> busy_{0};
};

// The smallest stated size of a member that gets a writer thread. Measured on one thread with
// members of mixed data: 1 MiB members gain 6 %, 2 MiB 12 %, 4 MiB 14 %, 16 MiB 19 %; 256 KiB
// ones lose (the thread's start and the ring's pages cost more than the overlap gains).
constexpr uint64_t OUTPUT_THREAD_MIN_SIZE = 2u << 20;

class OutputWriter {
public:
    OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;
    ~OutputWriter();

    // Starts the writer for the member about to be decoded in `a` (its output state reset, its
    // file open; method: the real one of an AES member) when the member gets one (see above),
    // with the reporter of the member's messages. a.outputWriter is then this writer until
    // Finish. false: no writer; nothing changed.
    bool Start(ArchiveState& a, MemberReporter& reporter, unsigned method);
    bool Running() const { return a_ != nullptr; }

    // The decoding thread's side. Take: the output routine's bytes (copied; the decoder may reuse
    // its buffer at once). OutputStopped once a failed write was answered No.
    DecodeResult Take(const uint8_t* bytes, uint32_t length, int choice);
    // Before a message of the member: waits until every piece taken so far is written, asking a
    // failed write's question on the way. false: the member stopped before it (the serial run
    // never says it).
    bool BeforeMessage();
    // The member's messages through BeforeMessage: what RunMember says while the writer runs.
    MemberReporter& Gate() { return gate_; }
    // Waits for the last piece, ends the thread and gives the member's context the output state
    // of the serial run (CRC, count, line-end carry, disk-full state). Also from the destructor.
    void Finish();

private:
    // The ring: 4 slots of 128 KiB ran as fast as 4 of 256 KiB, 8 of 128 KiB and 2 of 256 KiB
    // (the decoder is the slower side); a slot holds four 32 KiB windows of Inflate.
    static constexpr unsigned SLOTS = 4;
    static constexpr uint32_t SLOT_BYTES = 128 * 1024;
    static constexpr unsigned SLOT_PIECES = 64;
    struct Piece {
        uint32_t offset;
        uint32_t length;
        int choice;
    };
    struct Slot {
        uint32_t used = 0;
        unsigned count = 0;
        Piece pieces[SLOT_PIECES];
    };

    // Messages of the member while the writer runs: each waits for the pieces before it.
    class GateReporter final : public MemberReporter {
    public:
        explicit GateReporter(OutputWriter& w) : writer(w) {}
        void Say(const char* text) override;
        bool ContinueAfterFailedWrite(const char* question) override;

    private:
        OutputWriter& writer;
    };
    // The output routine's reporter on the writer thread: its question (and any message) goes to
    // the decoding thread, which asks it; the writer waits for the answer.
    class WriterReporter final : public MemberReporter {
    public:
        explicit WriterReporter(OutputWriter& w) : writer(w) {}
        void Say(const char* text) override;
        bool ContinueAfterFailedWrite(const char* question) override;

    private:
        OutputWriter& writer;
    };

    void WriterBody();
    void Release();  // what Start took (the thread already joined)
    void HandOff();  // the current slot to the writer; waits for a free one
    // Waits (decoding thread) until done: answers the writer's question, says its messages.
    template <class Done>
    void WaitFor(Done done);
    uint8_t* SlotBytes(uint64_t index) { return ring_.get() + (index % SLOTS) * SLOT_BYTES; }

    ArchiveState* a_ = nullptr;       // the member's context (decoding thread)
    MemberReporter* said_ = nullptr;  // the member's own reporter (decoding thread)
    ProcessorShare* share_ = nullptr;
    bool sharedProcessor_ = false;  // the share counts the writer
    GateReporter gate_{*this};
    WriterReporter writerReporter_{*this};
    std::unique_ptr<uint8_t[]> ring_;
    Slot slots_[SLOTS];
    std::unique_ptr<ArchiveState> state_;    // the writer's output state
    std::unique_ptr<uint8_t[]> conversion_;  // the writer's conversion target
    bool stopped_ = false;                   // decoding thread: a failed write answered No
    HelperThread thread_;

    std::mutex lock_;
    std::condition_variable toWriter_;   // a slot handed over, closing, an answer
    std::condition_variable toDecoder_;  // a slot done, a question, a message
    uint64_t handed_ = 0;                // slots handed to the writer so far
    uint64_t done_ = 0;                  // slots the writer is done with
    bool closing_ = false;
    bool asking_ = false;
    std::string question_;
    int answer_ = -1;  // 1 go on, 0 stop
    std::vector<std::string> messages_;
};
