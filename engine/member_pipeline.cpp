// The member pipeline (see member_pipeline.h). Owns the workers of the archive being extracted,
// the commit queue and the work queue.
// Threads: the member loop (main thread) pushes entries, hands out jobs and commits; each worker
// takes a job (consecutive members) at a time and runs its members in order with a context of its
// own. One lock guards the work queue and every in-flight member's results; the commit queue and
// the entries' own fields are the main thread's. The slots of the signal cleanup are written by
// the main thread and read by the signal handler only. An encrypted member's cipher state goes
// with it: its keys, the bytes the loop's buffer held (deciphered by the password check), and an
// AES member's cipher, owned by the FlightMember and swapped into its worker's context.
#include "engine/member_pipeline.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/file_times.h"
#include "engine/member_decode.h"
#include "engine/output_writer.h"
#include "engine/shell_services.h"
#include "codecs/zip_crypto.h"
#include "platform/win32.h"
#include "platform/worker_threads.h"

namespace {

constexpr unsigned WRITE_WORKER_LIMIT = 8;  // more made many small files slower
constexpr unsigned TEST_WORKER_LIMIT = 16;
// The window: members in flight, of which those whose file the member loop made hold it open
// (a worker holds only the file of the member it runs). Measured on 20,000 small files: 256
// members in flight kept two workers waiting for the member loop; 1024 did not.
constexpr size_t WINDOW_LIMIT = 1024;
constexpr size_t HELD_FILES_LIMIT = 256;
// A full window is committed down to three quarters before the loop goes on, so that the loop
// and the workers do not wake each other for every member.
constexpr size_t WINDOW_LOW_PART = 4;
// The committer waits for a batch of members at a time, at most this many ahead of the front.
constexpr size_t BATCH_MEMBERS = 256;
// A job: consecutive members up to this output or this many (measured: 8 members or 64 KiB cost
// 10 % more on two processors; 64 members no more than 32).
constexpr uint64_t JOB_BYTES = 128 * 1024;
constexpr size_t JOB_MEMBERS = 32;
constexpr uint64_t FREE_SPACE_MARGIN = 64ull << 20;
constexpr uint32_t READ_CHUNK = 64 * 1024;  // a worker's positioned read
// A wait for a worker is cut into slices this long; between two the window shell handles what
// came in (paints, View, Abort), so that a long member keeps the windows alive.
constexpr auto PUMP_INTERVAL = std::chrono::milliseconds(12);

// One member in flight: what the member loop decided, and what its worker reports.
struct FlightMember {
    // From the member loop.
    MemberInfo info = {};
    LocalHeader local = {};
    std::vector<uint8_t> extra;
    std::string name;
    uint64_t compressedSize = 0;
    uint64_t uncompressedSize = 0;
    int64_t compressedLeft = 0;
    uint16_t generalFlags = 0;
    uint16_t method = 0;
    uint16_t lastModTime = 0;
    uint32_t expectedCrc = 0;
    uint32_t memberFlags = 0;
    int32_t quiet = 0;
    uint64_t dataOffset = 0;  // the first byte its worker reads
    HANDLE file = INVALID_HANDLE_VALUE;
    // A member whose password was accepted: the cipher state as it stands after the member's
    // bytes the loop's buffer held (the worker starts with those, deciphered, and reads on
    // from dataOffset), and an AES member's cipher, moved out of the loop's context.
    bool deciphering = false;
    CipherKeys keys;
    std::vector<uint8_t> heldPlain;
    std::unique_ptr<AesZipCipher> cipher;
    std::string line;  // the member line, shown at commit before the member's messages
    bool workerCreates =
        false;         // the worker creates the output file (a name free in a known folder)
    int slot = -1;     // its signal cleanup slot (-1 none)
    uint64_t key = 0;  // OutputNameKey of name, 0 none
    // From the worker: messages and asking under the lock; the rest (and tail) written before
    // done is set and read by the committer once it sees done (madeFile also once the workers
    // are gone).
    bool createFailed = false;  // the exclusive create failed: the commit creates as the serial run
    bool madeFile = false;      // this run made the output file (removed if the member is dropped)
    // The member has its output file (or needs none): its line may be shown. Set without the
    // lock; the worker then wakes the committer if it waits for this member (see Started).
    std::atomic<bool> started{false};
    std::vector<std::string> messages;
    bool asking = false;
    std::string question;
    int answer = -1;                   // 1 go on, 0 stop
    std::condition_variable answered;  // the committer answered (or the pipeline gave up)
    // The member is finished. Stored last by the worker (after the results and tail), without
    // the lock; the worker then wakes the committer if it waits for this member (see Finished).
    std::atomic<bool> done{false};
    std::vector<std::string> tail;  // the messages after those in messages, handed over at done
    int result = 0;
    int diskFullState = 0;
    uint32_t readErrors = 0;
    // The committer's.
    size_t shown = 0;
    bool lineShown = false;
};

// An entry of the commit queue: text of the member loop's own, or a member; folders the loop made
// while deciding it; its slot of the signal cleanup (-1 none).
struct Entry {
    std::string text;
    bool single = false;  // an InfoChar
    std::unique_ptr<FlightMember> member;
    std::vector<std::string> folders;
    std::vector<int> folderSlots;  // their cleanup slots
    long sequence = -1;            // the order of the entries, for the cleanup slots
};

// Paths the fatal-signal handler removes: the files of members after the one being committed,
// and the folders made for them. Written by the main thread only; the handler reads them.
constexpr int SLOT_COUNT = WINDOW_LIMIT + 256;
int slotsUsed = 0;                  // the main thread's count
int slotCursor = 0;                 // where the search for a free slot starts
constexpr size_t SLOT_PATH = 1024;  // longer paths are not removed by the signal handler
// A file a worker creates has its slot before it exists; the worker arms the slot once the file
// is there. Creates run between a count up and down of creatingNow, and none starts once dying
// is set: the handler sets dying and waits for creatingNow to reach 0, so that no file appears
// after it has looked at the slots (the workers take no SIGINT or SIGTERM themselves).
struct CleanupSlot {
    volatile sig_atomic_t used;
    volatile sig_atomic_t folder;
    std::atomic<int> armed;  // the path names a file or folder this run made
    volatile long sequence;  // entry order: higher is later
    char path[SLOT_PATH];
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
CleanupSlot cleanupSlots[SLOT_COUNT];
volatile long committingSequence = -1;  // the entry being committed stays
std::atomic<int> creatingNow{0};
std::atomic<bool> dying{false};
constexpr long DYING_SPIN_LIMIT = 200000000;  // a create is one system call: far below this

struct Pipeline {
    unsigned workerCount = 0;
    WorkerThreads threads;
    std::mutex lock;
    std::condition_variable workChanged;    // a job queued, stopping
    std::condition_variable memberChanged;  // the member the committer waits for moved on
    // That member (nullptr: the committer is not waiting); written under the lock, read by the
    // workers also without it.
    std::atomic<FlightMember*> awaited{nullptr};
    // The front member whose line waits for its file while the committer waits for a later one
    // (see WaitForBatch); written under the lock, read by the workers also without it.
    std::atomic<FlightMember*> awaitedStart{nullptr};
    std::deque<std::vector<FlightMember*>> jobs;
    bool stopping = false;
    unsigned askingNow = 0;           // workers waiting for an answer
    ErrorLevel* runResult = nullptr;  // the walk's result, for the drains inside the path mapping
    bool stoppedRun = false;          // such a drain found the run stopped
    std::atomic<bool> cancel{false};

    // Main thread only.
    std::deque<Entry> queue;
    size_t membersInFlight = 0;
    size_t filesHeld = 0;  // members in flight whose file the loop made
    std::vector<FlightMember*> currentJob;
    uint64_t currentJobBytes = 0;
    std::vector<std::string> pendingFolders;
    bool replaying = false;
    FlightMember* lineShowing = nullptr;  // the member whose line is being shown
    long nextSequence = 0;
    uint64_t freeBytes = UINT64_MAX;
    uint64_t bytesInFlight = 0;
    bool freeKnown = false;
    HANDLE archiveFile = INVALID_HANDLE_VALUE;  // read by the workers at their own offsets
    size_t window = WINDOW_LIMIT;
    size_t heldLimit = HELD_FILES_LIMIT;  // within the open-file limit
    // The output names of the members in flight (by OutputNameKey, with their counts) and how
    // many of those members have their file made by the worker.
    std::unordered_map<uint64_t, uint32_t> keysInFlight;
    size_t workerCreatesInFlight = 0;
    // The existence check's look at the member's output name, which its dispatch takes again.
    std::string lookedAt;
    OutputName lookedAtName;
    // The processors, and the workers and writer threads at work on them: a large member's
    // output gets a thread of its own when one is free.
    ProcessorShare processors{UsableProcessors()};
};

// LookAtOutputName once per member: the decision taken at the existence check stands.
const OutputName& LookOnce(Pipeline& p, const char* path)
{
    if (p.lookedAt == path) return p.lookedAtName;
    p.lookedAt = path;
    p.lookedAtName = LookAtOutputName(path);
    return p.lookedAtName;
}

Pipeline* pipeline = nullptr;

// A worker's view of the archive: positioned reads from the member's data on, in chunks. The
// members of a job lie one after the other in the archive: a read goes on to the end of the job's
// data (up to a chunk), and a member that starts in the bytes the chunk holds is served from
// them, so that a job of small members costs a read or two instead of one a member.
// Whether a member's decoder takes its input in blocks as large as the worker's reads: Deflate
// (8) and Deflate64 (9), by the local header's method (an AES member's, 99, keeps the small ones).
bool WholeChunkBlocks(const DecodeContext& in) { return in.method == 8 || in.method == 9; }

class WorkerHost final : public MemberHost, public MemberReporter {
public:
    FlightMember* member = nullptr;
    uint64_t nextOffset = 0;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(READ_CHUNK + 8);
    uint32_t chunkLength = 0;
    uint32_t chunkPos = 0;
    // The archive offset of the chunk's first byte; UINT64_MAX when its bytes are not the
    // archive's as they are (deciphered, or none).
    uint64_t chunkOffset = UINT64_MAX;
    uint64_t jobEnd = 0;  // the end of the data of the job's members

    WorkerHost() { reporter = this; }

    void StartJob(const std::vector<FlightMember*>& job)
    {
        jobEnd = 0;
        for (const FlightMember* m : job)
            jobEnd = std::max(jobEnd, m->dataOffset + static_cast<uint64_t>(
                                                          std::max<int64_t>(m->compressedLeft, 0)));
    }

    // Where the member's bytes come from: an encrypted member's start from the bytes the loop's
    // buffer held (deciphered), a member that starts in the chunk from there, else a read.
    void StartMember(const FlightMember& m)
    {
        if (m.deciphering) {
            std::copy(m.heldPlain.begin(), m.heldPlain.end(), chunk.begin());
            chunkLength = static_cast<uint32_t>(m.heldPlain.size());
            chunkPos = 0;
            chunkOffset = UINT64_MAX;
            nextOffset = m.dataOffset;
        } else if (chunkOffset != UINT64_MAX && m.dataOffset >= chunkOffset &&
                   m.dataOffset < chunkOffset + chunkLength) {
            chunkPos = static_cast<uint32_t>(m.dataOffset - chunkOffset);
            nextOffset = chunkOffset + chunkLength;
        } else {
            chunkLength = 0;
            chunkPos = 0;
            chunkOffset = UINT64_MAX;
            nextOffset = m.dataOffset;
        }
    }

    int32_t RefillInput(DecodeContext& in) override
    {
        // A cancelled pipeline ends every member's data: what is left is removed anyway.
        if (pipeline->cancel.load(std::memory_order_relaxed)) return -1;
        if (chunkPos >= chunkLength) {
            // No more than the member's own bytes, or those of the job: most members are far
            // smaller than a chunk. An encrypted member's bytes are deciphered in the chunk: its
            // own alone.
            uint32_t want = READ_CHUNK;
            if (in.compressedLeft > 0) {
                uint64_t needed = static_cast<uint64_t>(in.compressedLeft);
                if (!in.deciphering && jobEnd > nextOffset)
                    needed = std::max(needed, jobEnd - nextOffset);
                if (needed < want) want = static_cast<uint32_t>(needed);
            }
            chunkOffset = UINT64_MAX;
            DWORD got = 0;
            if (!ReadFileAt(pipeline->archiveFile, nextOffset, chunk.data(), want, &got)) {
                // As the member loop's own reading says it, once, where it happens (after the
                // output before it).
                DecodeMessage(in, "Error:  Archive read error\n");
                ++static_cast<ArchiveState&>(in).readErrors;
                return -1;
            }
            if (got == 0) return 0;
            if (!in.deciphering) chunkOffset = nextOffset;
            nextOffset += got;
            chunkLength = got;
            chunkPos = 0;
            // The member's own bytes of the chunk, as the loop's refill deciphers its block.
            if (in.deciphering) DecipherMemberBytes(in, chunk.data(), got);
        }
        // Inflate and Deflate64 take the rest of the chunk as one block (it ends in slack): their
        // fast loop then runs across the whole read instead of leaving it every 2048 bytes. The
        // other methods keep blocks of INPUT_BLOCK_SIZE: where a library decoder stops on damaged
        // data, and so what it wrote before, can depend on the pieces it was given.
        uint32_t n = chunkLength - chunkPos;
        if (!WholeChunkBlocks(in) && n > static_cast<uint32_t>(INPUT_BLOCK_SIZE))
            n = INPUT_BLOCK_SIZE;
        in.buffer = chunk.data() + chunkPos;
        in.bufferPos = 0;
        in.bufferLeft = static_cast<int32_t>(n);
        chunkPos += n;
        return static_cast<int32_t>(n);
    }

    // The member's messages wait here until it is done, unless the committer waits for this
    // member already (then each goes at once): one lock per member instead of one per message.
    std::vector<std::string> held;

    void Say(const char* text) override
    {
        if (pipeline->awaited.load() != member) {
            held.emplace_back(text);
            return;
        }
        std::lock_guard<std::mutex> hold(pipeline->lock);
        PassHeld();
        member->messages.emplace_back(text);
        if (pipeline->awaited == member) pipeline->memberChanged.notify_one();
    }

    // Under the lock.
    void PassHeld()
    {
        for (std::string& text : held) member->messages.push_back(std::move(text));
        held.clear();
    }

    bool ContinueAfterFailedWrite(const char* question) override
    {
        // The member loop asks when it commits this member, as the serial run asks here.
        std::unique_lock<std::mutex> hold(pipeline->lock);
        PassHeld();
        member->question = question;
        member->asking = true;
        // A committer waiting for a later member wakes too: this member holds up its job.
        ++pipeline->askingNow;
        if (pipeline->awaited != nullptr) pipeline->memberChanged.notify_one();
        member->answered.wait(hold, [&] {
            return member->answer >= 0 || pipeline->cancel.load(std::memory_order_relaxed);
        });
        --pipeline->askingNow;
        member->asking = false;
        return member->answer == 1;
    }
};

// The worker's exclusive create of the member's file (see CleanupSlot); false when it failed.
bool CreateInWorker(FlightMember& m)
{
    creatingNow.fetch_add(1);
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!dying.load())
        file = CreateFileA(m.name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        m.file = file;
        m.madeFile = true;
        if (m.slot >= 0) cleanupSlots[m.slot].armed.store(1);
    }
    creatingNow.fetch_sub(1);
    return file != INVALID_HANDLE_VALUE;
}

// The member has its file: the committer may show its line. started and awaited are stored and
// loaded in opposite order by the two threads (both sequentially consistent), so either the
// committer sees started before it sleeps, or the worker sees it waiting and wakes it.
void Started(FlightMember& m)
{
    m.started.store(true);
    if (pipeline->awaited.load() == &m || pipeline->awaitedStart.load() == &m) {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        pipeline->memberChanged.notify_one();
    }
}

// The member is finished (its results and tail set): as Started, with done.
void Finished(FlightMember& m)
{
    m.done.store(true);
    if (pipeline->awaited.load() == &m) {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        pipeline->memberChanged.notify_one();
    }
}

// One worker: its own context (window, buffers) and host; jobs until the pipeline stops.
void WorkerBody(unsigned)
{
    auto context = std::make_unique<ArchiveState>();
    WorkerHost host;
    ArchiveState& a = *context;
    a.host = &host;
    std::vector<uint8_t> output(OUTPUT_BUFFER_SIZE);
    a.outputBuffer = output.data();
    a.ConversionBuffer = nullptr;
    a.processorShare = &pipeline->processors;
    for (;;) {
        std::vector<FlightMember*> job;
        {
            std::unique_lock<std::mutex> hold(pipeline->lock);
            pipeline->workChanged.wait(
                hold, [] { return pipeline->stopping || !pipeline->jobs.empty(); });
            if (pipeline->jobs.empty()) break;
            job = std::move(pipeline->jobs.front());
            pipeline->jobs.pop_front();
        }
        host.StartJob(job);
        for (FlightMember* m : job) {
            int result = 0;
            int diskFull = 0;
            bool failed = false;
            if (m->workerCreates && m->file == INVALID_HANDLE_VALUE &&
                !pipeline->cancel.load(std::memory_order_relaxed)) {
                failed = !CreateInWorker(*m);
                if (!failed) Started(*m);
            }
            if (!failed && !pipeline->cancel.load(std::memory_order_relaxed)) {
                host.member = m;
                host.StartMember(*m);
                std::memcpy(a.memberName, m->name.c_str(), m->name.size() + 1);
                a.localHeader = m->local;
                a.currentInfo = &m->info;
                a.extraField = m->extra.empty() ? nullptr : m->extra.data();
                a.extraFieldLength = static_cast<uint32_t>(m->extra.size());
                a.compressedSize = m->compressedSize;
                a.uncompressedSize = m->uncompressedSize;
                a.compressedLeft = m->compressedLeft;
                a.generalFlags = m->generalFlags;
                a.method = m->method;
                a.lastModTime = m->lastModTime;
                a.expectedCrc = m->expectedCrc;
                a.memberFlags = m->memberFlags;
                a.quiet = m->quiet;
                a.bitReader = BitReader{};
                a.bytesUsed = 0;
                a.deciphering = m->deciphering;
                a.keys = m->keys;
                a.aes = nullptr;
                if (m->cipher) {
                    a.aesCipher.Swap(*m->cipher);
                    a.aes = &a.aesCipher;
                }
                a.dictionarySize = 0;
                a.readErrors = 0;
                a.buffer = host.chunk.data();
                a.bufferPos = 0;
                a.bufferLeft = 0;
                a.outputFile = m->file;
                a.diskFullState = 0;
                a.firstWrite = true;
                a.pendingCR = false;
                a.runningCrc = 0xFFFFFFFFu;
                pipeline->processors.Enter();
                result = RunMember(a, host);
                pipeline->processors.Leave();
                diskFull = a.diskFullState;
                m->readErrors = a.readErrors;
                m->file = a.outputFile;  // closed by RunMember, unless it stopped early
                if (m->cipher) a.aesCipher.Swap(*m->cipher);  // released with the member
                a.deciphering = false;
                a.aes = nullptr;
                a.extraField = nullptr;
                a.currentInfo = nullptr;
            }
            // No lock: the committer reads these once it sees done (one lock a job, not one
            // a member, and no wake-up unless it waits for this member).
            m->tail = std::move(host.held);
            host.held.clear();
            m->result = result;
            m->diskFullState = diskFull;
            m->createFailed = failed;
            Finished(*m);
        }
    }
    std::free(a.ConversionBuffer);
    a.ConversionBuffer = nullptr;
    a.outputBuffer = nullptr;
    a.buffer = nullptr;
}

// ---- Signal cleanup slots ----------------------------------------------------------------------

// posix: the path's POSIX form when the caller has it.
int TakeSlot(const char* path, bool folder, long sequence, bool armed = true,
             const std::string* posix = nullptr)
{
    // Slots are given back in the order they were taken (commit order): the search starts after
    // the last one taken and usually ends at once.
    for (int n = 0; n < SLOT_COUNT; ++n) {
        int i = (slotCursor + n) % SLOT_COUNT;
        CleanupSlot& s = cleanupSlots[i];
        if (s.used) continue;
        slotCursor = (i + 1) % SLOT_COUNT;
        if (posix != nullptr && !posix->empty()) {
            if (posix->size() >= SLOT_PATH) return -1;
            posix->copy(s.path, posix->size());
            s.path[posix->size()] = '\0';
        } else if (!PosixPathOf(path, s.path, SLOT_PATH)) {
            return -1;
        }
        s.folder = folder ? 1 : 0;
        s.sequence = sequence;
        s.armed.store(armed ? 1 : 0);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        s.used = 1;
        ++slotsUsed;
        return i;
    }
    return -1;
}

void ReleaseSlot(int& slot)
{
    if (slot < 0) return;
    cleanupSlots[slot].used = 0;
    --slotsUsed;
    slot = -1;
}

// ---- Commit queue ------------------------------------------------------------------------------

void TakeFolderSlots(Entry& e, long sequence)
{
    for (const std::string& f : e.folders) {
        int slot = TakeSlot(f.c_str(), true, sequence);
        if (slot >= 0) e.folderSlots.push_back(slot);
    }
}

// The entry's cleanup slots: the member's file and the folders made for it.
void ReleaseSlots(Entry& e)
{
    if (e.member) ReleaseSlot(e.member->slot);
    for (int& slot : e.folderSlots) ReleaseSlot(slot);
    e.folderSlots.clear();
}

// Diverts the member loop's messages into the queue while anything waits there.
bool DivertMessage(const char* text, size_t length, bool single)
{
    Pipeline* p = pipeline;
    if (p == nullptr || p->replaying || p->queue.empty()) return false;
    Entry e;
    e.text.assign(text, length);
    e.single = single;
    long sequence = p->nextSequence++;
    e.folders = std::move(p->pendingFolders);
    p->pendingFolders.clear();
    TakeFolderSlots(e, sequence);
    e.sequence = sequence;
    p->queue.push_back(std::move(e));
    return true;
}

void FlushJob()
{
    Pipeline& p = *pipeline;
    if (p.currentJob.empty()) return;
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.jobs.push_back(std::move(p.currentJob));
        p.workChanged.notify_one();
    }
    p.currentJob.clear();
    p.currentJobBytes = 0;
}

void Replay(const std::string& text, bool single = false)
{
    pipeline->replaying = true;
    if (single)
        InfoChar(static_cast<unsigned char>(text[0]));
    else
        Info("%s", text.c_str());
    pipeline->replaying = false;
}

// Waits (hold locked) until ready() holds, in slices of PUMP_INTERVAL on the condition variable;
// between two slices the window shell handles what came in, outside the lock so that the
// workers go on. A wait that ends within its first slice pumps nothing.
template <typename Ready>
void WaitPumping(std::unique_lock<std::mutex>& hold, Ready ready)
{
    while (!pipeline->memberChanged.wait_for(hold, PUMP_INTERVAL, ready)) {
        hold.unlock();
        PumpWhileWaiting();
        hold.lock();
    }
}

// The run ends (Abort, the window closed: the shell ends the process at a message, before the
// message shows) at a member's line: the serial run has made that member's file and folders
// then, and written nothing yet. (A signal there removes them, as the line has not shown.)
// The name of the member whose line is being shown, when this run made its file; its handle
// closed, and it is kept with its folders by RemoveUncommittedOutput. EmptyFileOf then leaves
// the file as the serial run does, whatever its worker wrote.
std::string KeepMemberOfDueLine()
{
    Pipeline& p = *pipeline;
    if (engineOptions.testOnly || p.lineShowing == nullptr || !p.lineShowing->madeFile) return {};
    FlightMember& m = *p.lineShowing;
    if (m.file != INVALID_HANDLE_VALUE) CloseHandle(m.file);
    m.file = INVALID_HANDLE_VALUE;
    committingSequence = p.queue.front().sequence;  // the front entry is that member
    return m.name;
}

void EmptyFileOf(const std::string& name)
{
    if (name.empty()) return;
    DeleteFileA(name.c_str());
    HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

// Removes every entry after the front (the front is the member that stopped the run): the
// workers give up (their reads end, a question gets no answer), the members never taken stay
// undone; then their files and the folders made for them go, newest first. The workers are
// gone afterwards: the member loop returns at once.
void DropAfterFront()
{
    Pipeline& p = *pipeline;
    p.cancel.store(true);
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.jobs.clear();
        p.stopping = true;
        p.workChanged.notify_all();
        for (Entry& e : p.queue)
            if (e.member) e.member->answered.notify_all();
    }
    p.currentJob.clear();
    p.threads.Join();
    for (size_t i = p.queue.size(); i-- > 1;) {
        Entry& e = p.queue[i];
        if (e.member) {
            if (e.member->file != INVALID_HANDLE_VALUE) CloseHandle(e.member->file);
            e.member->file = INVALID_HANDLE_VALUE;
            // Only a file this run made: a create that failed leaves what was at the name.
            if (e.member->madeFile) DeleteFileA(e.member->name.c_str());
        }
        for (size_t f = e.folders.size(); f-- > 0;) RemoveDirectoryA(e.folders[f].c_str());
        ReleaseSlots(e);
    }
    for (size_t f = p.pendingFolders.size(); f-- > 0;)
        RemoveDirectoryA(p.pendingFolders[f].c_str());
    p.pendingFolders.clear();
    while (p.queue.size() > 1) p.queue.pop_back();
    p.membersInFlight = 0;
    p.filesHeld = 0;
    p.bytesInFlight = 0;
    p.keysInFlight.clear();
    p.workerCreatesInFlight = 0;
}

// A member whose worker could not create its file (the name taken meanwhile, a folder that
// refuses it), at its commit with every member before it committed: created here as the serial
// run creates it (the same message when that fails), then handed to a worker again. false when
// the create failed.
bool CreateAtCommit(FlightMember& m)
{
    Pipeline& p = *pipeline;
    p.replaying = true;
    HANDLE file = CreateOutputFileAt(m.name.c_str());
    p.replaying = false;
    if (file == INVALID_HANDLE_VALUE) return false;
    m.file = file;
    m.madeFile = true;
    m.started.store(true);
    if (m.slot >= 0) cleanupSlots[m.slot].armed.store(1);
    std::lock_guard<std::mutex> hold(p.lock);
    m.createFailed = false;
    m.done.store(false);
    p.jobs.push_front({&m});  // the front member: before every job waiting
    p.workChanged.notify_one();
    return true;
}

// Bookkeeping of a member leaving the window.
void MemberLeft(FlightMember& m)
{
    Pipeline& p = *pipeline;
    --p.membersInFlight;
    p.bytesInFlight -= m.uncompressedSize;
    if (m.workerCreates)
        --p.workerCreatesInFlight;
    else if (!engineOptions.testOnly)
        --p.filesHeld;
    if (m.key != 0) {
        auto found = p.keysInFlight.find(m.key);
        if (found != p.keysInFlight.end() && --found->second == 0) p.keysInFlight.erase(found);
    }
}

// Shows the member's line (the member has its file, or it speaks, asks or is done): the signal
// handler keeps its file from then on.
void ShowLine(FlightMember& m, const Entry& e)
{
    Pipeline& p = *pipeline;
    m.lineShown = true;
    p.lineShowing = &m;
    if (!m.line.empty()) Replay(m.line);
    p.lineShowing = nullptr;
    committingSequence = e.sequence;
}

// Commits the front entry, waiting for it when wait is set. Returns 0 committed, 1 not ready,
// 2 the member stopped the run (everything after it is gone). A front member that is not done
// but has its file gets its line shown even when not waited for.
int CommitFront(ErrorLevel& result, bool wait)
{
    Pipeline& p = *pipeline;
    Entry& e = p.queue.front();
    if (!e.member) {
        committingSequence = e.sequence;
        Replay(e.text, e.single);
    } else {
        FlightMember& m = *e.member;
        // The signal handler keeps the member's file once its line is shown.
        committingSequence = m.lineShown ? e.sequence : e.sequence - 1;
        if (!wait && !m.done.load()) {
            if (!m.lineShown && m.started.load()) ShowLine(m, e);
            return 1;
        }
        bool created = true;
        for (;;) {
            // A member seen done is the committer's alone: its fields are read without the lock.
            bool done = m.done.load();
            std::vector<std::string> fresh;
            bool asking = false;
            std::string question;
            if (!done) {
                FlushJob();  // the front member may sit in the job not yet handed out
                std::unique_lock<std::mutex> hold(p.lock);
                p.awaited = &m;
                WaitPumping(hold, [&] {
                    return m.done.load() || m.messages.size() > m.shown ||
                           (m.asking && m.answer < 0) || (!m.lineShown && m.started.load());
                });
                p.awaited = nullptr;
                done = m.done.load();
                if (!done) {
                    for (; m.shown < m.messages.size(); ++m.shown)
                        fresh.push_back(m.messages[m.shown]);
                    asking = m.asking && m.answer < 0;
                    question = m.question;
                }
            }
            if (done) {
                if (m.createFailed) {
                    if (CreateAtCommit(m)) continue;
                    created = false;
                    break;
                }
                if (!m.lineShown) ShowLine(m, e);  // the line comes first
                for (; m.shown < m.messages.size(); ++m.shown) Replay(m.messages[m.shown]);
                for (const std::string& text : m.tail) Replay(text);
                m.tail.clear();
                break;
            }
            if (!m.lineShown) ShowLine(m, e);
            for (const std::string& text : fresh) Replay(text);
            if (!fresh.empty()) continue;
            if (asking) {
                bool goOn = AskYesNo(question.c_str()) == IDYES;
                std::lock_guard<std::mutex> hold(p.lock);
                m.answer = goOn ? 1 : 0;
                m.answered.notify_all();
            }
        }
        archive.readErrors += m.readErrors;
        MemberLeft(m);
        if (!created && result < PK_CREATE) result = PK_CREATE;  // the serial run's failed create
        if (created && m.result != 0) {
            if (m.result > result) result = static_cast<ErrorLevel>(m.result);  // a level
            if (m.diskFullState == 2) {
                DropAfterFront();
                ReleaseSlots(e);
                p.queue.pop_front();
                return 2;
            }
        }
    }
    ReleaseSlots(e);
    p.queue.pop_front();
    // Nothing before the member being decided can stop the run now: its folders stay.
    if (p.queue.empty()) p.pendingFolders.clear();
    return 0;
}

// Commits what is done at the front, without waiting: 0, or 2 (a member stopped the run).
int CommitReady(ErrorLevel& result)
{
    while (!pipeline->queue.empty()) {
        int done = CommitFront(result, false);
        if (done != 0) return done == 2 ? 2 : 0;
    }
    return 0;
}

// Waits for the member `target` (entry `sequence`) to be done, or for a worker to ask: one wake
// for a batch of members instead of one per member. What is done at the front is committed
// meanwhile, and the front member's line is shown as soon as it has its file (the committer wakes
// for that too); between two slices the window shell pumps. 0, or 2 (a member stopped the run).
int WaitForBatch(FlightMember& target, long sequence, ErrorLevel& result)
{
    Pipeline& p = *pipeline;
    FlushJob();
    for (;;) {
        if (CommitReady(result) == 2) return 2;
        // The target may be committed (and gone) by now.
        if (p.queue.empty() || p.queue.front().sequence > sequence) return 0;
        const Entry& first = p.queue.front();
        FlightMember* front =
            first.member && !first.member->lineShown ? first.member.get() : nullptr;
        bool finished, timedOut;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            p.awaited = &target;
            p.awaitedStart = front;
            timedOut = !p.memberChanged.wait_for(hold, PUMP_INTERVAL, [&] {
                return target.done.load() || p.askingNow > 0 ||
                       (front != nullptr && front->started.load());
            });
            p.awaited = nullptr;
            p.awaitedStart = nullptr;
            finished = target.done.load() || p.askingNow > 0;
        }
        if (finished) return 0;
        if (timedOut) PumpWhileWaiting();
    }
}

// Commits until no more than `low` members are in flight and the files the loop holds are under
// their limit (low 0: everything). The committer waits for the member whose commit gets there
// (at most BATCH_MEMBERS ahead), then commits what is done; a front member still not done is
// waited for alone. 0, or 2 (a member stopped the run).
int CommitDownTo(size_t low, ErrorLevel& result)
{
    Pipeline& p = *pipeline;
    for (;;) {
        if (p.queue.empty()) return 0;
        if (low > 0 && p.membersInFlight <= low && p.filesHeld < p.heldLimit) return 0;
        size_t need = p.membersInFlight > low ? p.membersInFlight - low : 1;
        need = std::min(need, BATCH_MEMBERS);
        for (Entry& e : p.queue) {
            if (!e.member || --need > 0) continue;
            if (!e.member->done.load() && WaitForBatch(*e.member, e.sequence, result) == 2)
                return 2;
            break;
        }
        if (CommitReady(result) == 2) return 2;
        if (p.queue.empty()) return 0;
        if (low > 0 && p.membersInFlight <= low && p.filesHeld < p.heldLimit) return 0;
        if (CommitFront(result, true) == 2) return 2;
    }
}

}  // namespace

unsigned PipelineWorkerCount()
{
    if (engineOptions.viewAction || engineOptions.printAction || engineOptions.runAction) return 1;
    unsigned limit = engineOptions.testOnly ? TEST_WORKER_LIMIT : WRITE_WORKER_LIMIT;
    unsigned count = UsableProcessors();
    if (const char* given = std::getenv("PEELBOX_THREADS")) {
        char* end = nullptr;
        unsigned long n = std::strtoul(given, &end, 10);
        if (end != given && *end == '\0' && n >= 1) count = n < 64 ? static_cast<unsigned>(n) : 64;
    } else if (count > limit) {
        count = limit;
    }
    return count;
}

void StartMemberPipeline(ErrorLevel& result)
{
    StopMemberPipeline();
    unsigned count = PipelineWorkerCount();
    if (count <= 1) return;
    pipeline = new Pipeline;
    pipeline->runResult = &result;
    pipeline->workerCount = count;
    pipeline->archiveFile = archive.archiveFile;
    size_t files = OpenFileLimit();
    size_t room = files > 128 ? (files - 64) / 2 : 16;
    pipeline->heldLimit = std::min(HELD_FILES_LIMIT, room);
    if (!pipeline->threads.Start(count, WorkerBody)) {
        StopMemberPipeline();
        return;
    }
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            // Ended from inside the run (Abort, the window closed): what was in flight after
            // the member being shown goes, as the serial run never wrote it.
            if (pipeline == nullptr) return;
            pipeline->cancel.store(true);
            {
                std::lock_guard<std::mutex> hold(pipeline->lock);
                pipeline->stopping = true;
                pipeline->workChanged.notify_all();
                for (Entry& e : pipeline->queue)
                    if (e.member) e.member->answered.notify_all();
            }
            pipeline->threads.Join();
            std::string due = KeepMemberOfDueLine();
            RemoveUncommittedOutput();
            EmptyFileOf(due);
        });
    }
    SetInfoDiverter(DivertMessage);
}

bool PipelineBusy() { return pipeline != nullptr && !pipeline->queue.empty(); }

bool MemberMayGoInFlight(bool outputWasFree)
{
    Pipeline* p = pipeline;
    if (p == nullptr) return false;
    const ArchiveState& a = archive;
    if (a.blockOffset < 0) return false;
    // An encrypted member goes once its password is accepted (its cipher state goes with it).
    if ((a.currentInfo->flags & MEMBER_ENCRYPTED) && !a.deciphering) return false;
    if (IsLinkMode(a.currentInfo->unixMode)) return false;
    // A member in flight must be removable by the signal handler (its path and its folders').
    if (slotsUsed + 8 >= SLOT_COUNT || std::strlen(a.memberName) + 64 >= SLOT_PATH) return false;
    if (!engineOptions.testOnly) {
        if (!outputWasFree) return false;
        // Enough room for everything in flight and this member, or the member that fails
        // could be another than the serial run's.
        uint64_t size = a.localHeader.uncompressedSize;
        if (a.memberFlags & MEMBER_CONVERT) size *= 2;
        if (!p->freeKnown) {
            std::string folder(a.memberName);
            size_t slash = folder.rfind('/');
            folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash + 1);
            p->freeBytes = FreeBytesAt(folder.c_str());
            p->freeKnown = true;
        }
        if (p->freeBytes != UINT64_MAX &&
            p->freeBytes < p->bytesInFlight + size + FREE_SPACE_MARGIN)
            return false;
    }
    return true;
}

int DispatchMember()
{
    Pipeline& p = *pipeline;
    ArchiveState& a = archive;
    // A free name in a folder whose names the layer knows is created by the worker, exclusively:
    // no other name there can be the same file, and the names in flight are known (see
    // OutputNeedsDrain). Elsewhere (a folder of another process's, perhaps on a file system that
    // folds case or reached through a link) the file is made here, so that the existence checks
    // of the members after it find it as the serial run's do.
    bool extracting = !engineOptions.testOnly;
    static const OutputName none;
    const OutputName& output = extracting ? LookOnce(p, a.memberName) : none;
    p.lookedAt.clear();
    bool workerCreates = output.folderKnown;
    // The file is known to the signal handler before it exists: until the member has its place
    // in the queue, a signal removes it. A worker arms the slot once it made the file.
    int slot = extracting ? TakeSlot(a.memberName, false, LONG_MAX, !workerCreates, &output.posix)
                          : -1;
    auto m = std::make_unique<FlightMember>();
    ErrorLevel early = PK_OK;
    if (!BeginMember(a, early, workerCreates ? OutputFileAt::Worker : OutputFileAt::Here,
                     &m->line)) {  // its messages join the queue, in order
        ReleaseSlot(slot);
        return early;
    }
    m->workerCreates = workerCreates;
    m->madeFile = extracting && !workerCreates;
    m->started.store(!workerCreates);
    m->slot = slot;
    m->key = output.key;
    if (m->key != 0) ++p.keysInFlight[m->key];
    if (workerCreates) ++p.workerCreatesInFlight;
    m->info = *a.currentInfo;
    m->local = a.localHeader;
    if (a.extraField != nullptr && a.extraFieldLength > 0)
        m->extra.assign(a.extraField, a.extraField + a.extraFieldLength);
    m->name = a.memberName;
    m->compressedSize = a.compressedSize;
    m->uncompressedSize = a.uncompressedSize;
    m->compressedLeft = a.compressedLeft;
    m->generalFlags = a.generalFlags;
    m->method = a.method;
    m->lastModTime = a.lastModTime;
    m->expectedCrc = a.expectedCrc;
    m->memberFlags = a.memberFlags;
    m->quiet = a.quiet;
    m->dataOffset = static_cast<uint64_t>(a.blockOffset + a.bufferPos);
    if (a.deciphering) {
        // The bytes of the member the block holds were deciphered by the password check; the
        // worker takes them as they are and deciphers on from after them.
        uint32_t held = BytesAvailable(a);
        m->heldPlain.assign(a.buffer + a.bufferPos, a.buffer + a.bufferPos + held);
        m->dataOffset += held;
        m->deciphering = true;
        m->keys = a.keys;
        if (a.aes != nullptr) {
            m->cipher = std::make_unique<AesZipCipher>();
            m->cipher->Swap(a.aesCipher);
            a.aes = nullptr;
        }
        a.deciphering = false;
    }
    m->file = a.outputFile;
    a.outputFile = INVALID_HANDLE_VALUE;
    // The member's bytes are read by its worker: the loop's block stays as it is.
    Entry e;
    long sequence = p.nextSequence++;
    e.sequence = sequence;
    e.folders = std::move(p.pendingFolders);
    p.pendingFolders.clear();
    TakeFolderSlots(e, sequence);
    if (slot >= 0) cleanupSlots[slot].sequence = sequence;
    if (p.queue.empty()) committingSequence = sequence - 1;  // the front, its line not yet shown
    uint64_t bytes = m->uncompressedSize;
    p.bytesInFlight += bytes;
    if (p.freeBytes != UINT64_MAX && p.freeKnown) p.freeBytes -= std::min(p.freeBytes, bytes);
    p.currentJob.push_back(m.get());
    p.currentJobBytes += bytes;
    e.member = std::move(m);
    p.queue.push_back(std::move(e));
    ++p.membersInFlight;
    if (extracting && !workerCreates) ++p.filesHeld;
    if (p.currentJobBytes >= JOB_BYTES || p.currentJob.size() >= JOB_MEMBERS) {
        FlushJob();
        p.freeKnown = false;
    }
    return -1;
}

int CommitFinished(ErrorLevel& result)
{
    Pipeline* p = pipeline;
    if (p == nullptr) return 0;
    // A full window waits for its oldest members.
    if (p->membersInFlight >= p->window || p->filesHeld >= p->heldLimit) {
        size_t low = p->window - p->window / WINDOW_LOW_PART;
        if (CommitDownTo(std::max<size_t>(low, 1), result) == 2) return 1;
    }
    return CommitReady(result) == 2 ? 1 : 0;
}

int DrainPipeline(ErrorLevel& result)
{
    Pipeline* p = pipeline;
    if (p == nullptr) return 0;
    FlushJob();
    if (CommitDownTo(0, result) == 2) return 1;
    committingSequence = -1;
    p->freeKnown = false;
    return 0;
}

void StopMemberPipeline()
{
    Pipeline* p = pipeline;
    if (p == nullptr) return;
    SetInfoDiverter(nullptr);
    {
        std::lock_guard<std::mutex> hold(p->lock);
        p->stopping = true;
        p->workChanged.notify_all();
    }
    p->threads.Join();
    for (Entry& e : p->queue)
        if (e.member && e.member->file != INVALID_HANDLE_VALUE) CloseHandle(e.member->file);
    pipeline = nullptr;
    delete p;
}

bool OutputNeedsDrain(const char* path)
{
    Pipeline* p = pipeline;
    if (p == nullptr || p->queue.empty()) return false;
    const OutputName& output = LookOnce(*p, path);
    if (output.key == 0 || p->keysInFlight.count(output.key) != 0) return true;
    // A file made here could be another name of one a worker is about to make.
    return p->workerCreatesInFlight > 0 && !output.folderKnown;
}

bool DrainBeforeFolder(const char* path)
{
    Pipeline* p = pipeline;
    if (p == nullptr || p->queue.empty()) return true;
    uint64_t key = LookAtOutputName(path).key;
    if (key != 0 && p->keysInFlight.count(key) == 0) return true;
    if (DrainPipeline(*p->runResult) == 0) return true;
    p->stoppedRun = true;
    return false;
}

bool PipelineStoppedRun() { return pipeline != nullptr && pipeline->stoppedRun; }

void NoteFolderMadeForMember(const char* path)
{
    Pipeline* p = pipeline;
    if (p == nullptr || p->queue.empty()) return;  // nothing before it can stop the run
    p->pendingFolders.emplace_back(path);
}

void RemoveUncommittedOutput()
{
    // No file is made from here on, and none is being made (see CleanupSlot).
    dying.store(true);
    for (long i = 0; creatingNow.load() != 0 && i < DYING_SPIN_LIMIT; ++i) {
    }
    // Files first (newest first), then folders (newest first): a folder made for a member
    // holds its file.
    long keep = committingSequence;
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            int newest = -1;
            for (int i = 0; i < SLOT_COUNT; ++i) {
                const CleanupSlot& s = cleanupSlots[i];
                if (!s.used || !s.armed.load() || s.sequence <= keep || s.folder != pass) continue;
                if (newest < 0 || s.sequence > cleanupSlots[newest].sequence) newest = i;
            }
            if (newest < 0) break;
            CleanupSlot& s = cleanupSlots[newest];
            RemoveNow(s.path, pass == 1);
            s.used = 0;
        }
    }
}
