// The member pipeline (see member_pipeline.h). Owns the workers of the archive being extracted,
// the commit queue and the work queue.
// Threads: the member loop (main thread) pushes entries, hands out jobs and commits; each worker
// takes a job (consecutive members) at a time and runs its members in order with a context of its
// own. One lock guards the work queue and every in-flight member's results; the commit queue and
// the entries' own fields are the main thread's. The slots of the signal cleanup are written by
// the main thread and read by the signal handler only.
#include "engine/member_pipeline.h"

#include <atomic>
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
#include <vector>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/file_times.h"
#include "engine/member_decode.h"
#include "engine/output_writer.h"
#include "engine/shell_services.h"
#include "platform/win32.h"
#include "platform/worker_threads.h"

namespace {

constexpr unsigned WRITE_WORKER_LIMIT = 8;  // more made many small files slower
constexpr unsigned TEST_WORKER_LIMIT = 16;
constexpr size_t WINDOW_LIMIT = 256;       // members in flight (each holds its file open)
constexpr uint64_t JOB_BYTES = 64 * 1024;  // a job: consecutive members up to this output...
constexpr size_t JOB_MEMBERS = 8;          // ...or this many
constexpr uint64_t FREE_SPACE_MARGIN = 64ull << 20;
constexpr uint32_t READ_CHUNK = 64 * 1024;  // a worker's positioned read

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
    uint64_t dataOffset = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    // From the worker (under the lock).
    std::vector<std::string> messages;
    bool asking = false;
    std::string question;
    int answer = -1;                   // 1 go on, 0 stop
    std::condition_variable answered;  // the committer answered (or the pipeline gave up)
    bool done = false;
    int result = 0;
    int diskFullState = 0;
    uint32_t readErrors = 0;
    // The committer's.
    size_t shown = 0;
};

// An entry of the commit queue: text of the member loop's own, or a member; folders the loop made
// while deciding it; its slot of the signal cleanup (-1 none).
struct Entry {
    std::string text;
    bool single = false;  // an InfoChar
    std::unique_ptr<FlightMember> member;
    std::vector<std::string> folders;
    long sequence = -1;  // the order of the entries, for the cleanup slots
};

// Paths the fatal-signal handler removes: the files of members after the one being committed,
// and the folders made for them. Written by the main thread only; the handler reads them.
constexpr int SLOT_COUNT = 2 * WINDOW_LIMIT;
int slotsUsed = 0;                  // the main thread's count
constexpr size_t SLOT_PATH = 1024;  // longer paths are not removed by the signal handler
struct CleanupSlot {
    volatile sig_atomic_t used;
    volatile sig_atomic_t folder;
    volatile long sequence;  // entry order: higher is later
    char path[SLOT_PATH];
};
CleanupSlot cleanupSlots[SLOT_COUNT];
volatile long committingSequence = -1;  // the entry being committed stays

struct Pipeline {
    unsigned workerCount = 0;
    WorkerThreads threads;
    std::mutex lock;
    std::condition_variable workChanged;    // a job queued, stopping
    std::condition_variable memberChanged;  // the member the committer waits for moved on
    FlightMember* awaited = nullptr;        // that member (nullptr: the committer is not waiting)
    std::deque<std::vector<FlightMember*>> jobs;
    bool stopping = false;
    std::atomic<bool> cancel{false};

    // Main thread only.
    std::deque<Entry> queue;
    size_t membersInFlight = 0;
    std::vector<FlightMember*> currentJob;
    uint64_t currentJobBytes = 0;
    std::vector<std::string> pendingFolders;
    bool replaying = false;
    long nextSequence = 0;
    uint64_t freeBytes = UINT64_MAX;
    uint64_t bytesInFlight = 0;
    bool freeKnown = false;
    HANDLE archiveFile = INVALID_HANDLE_VALUE;  // read by the workers at their own offsets
    size_t window = WINDOW_LIMIT;               // within the open-file limit
    // The processors, and the workers and writer threads at work on them: a large member's
    // output gets a thread of its own when one is free.
    ProcessorShare processors{UsableProcessors()};
};

Pipeline* pipeline = nullptr;

// A worker's view of the archive: positioned reads from the member's data on, in chunks.
class WorkerHost final : public MemberHost, public MemberReporter {
public:
    FlightMember* member = nullptr;
    uint64_t nextOffset = 0;
    std::vector<uint8_t> chunk = std::vector<uint8_t>(READ_CHUNK + 8);
    uint32_t chunkLength = 0;
    uint32_t chunkPos = 0;

    WorkerHost() { reporter = this; }

    int32_t RefillInput(DecodeContext& in) override
    {
        // A cancelled pipeline ends every member's data: what is left is removed anyway.
        if (pipeline->cancel.load(std::memory_order_relaxed)) return -1;
        if (chunkPos >= chunkLength) {
            // No more than the member's own bytes: most members are far smaller than a chunk.
            uint32_t want = READ_CHUNK;
            if (in.compressedLeft > 0 && in.compressedLeft < want)
                want = static_cast<uint32_t>(in.compressedLeft);
            DWORD got = 0;
            if (!ReadFileAt(pipeline->archiveFile, nextOffset, chunk.data(), want, &got)) {
                // As the member loop's own reading says it, once, where it happens (after the
                // output before it).
                DecodeMessage(in, "Error:  Archive read error\n");
                ++static_cast<ArchiveState&>(in).readErrors;
                return -1;
            }
            if (got == 0) return 0;
            nextOffset += got;
            chunkLength = got;
            chunkPos = 0;
        }
        // Blocks of INPUT_BLOCK_SIZE out of the chunk, as the contract gives them.
        uint32_t n = chunkLength - chunkPos;
        if (n > static_cast<uint32_t>(INPUT_BLOCK_SIZE)) n = INPUT_BLOCK_SIZE;
        in.buffer = chunk.data() + chunkPos;
        in.bufferPos = 0;
        in.bufferLeft = static_cast<int32_t>(n);
        chunkPos += n;
        return static_cast<int32_t>(n);
    }

    void Say(const char* text) override
    {
        std::lock_guard<std::mutex> hold(pipeline->lock);
        member->messages.emplace_back(text);
        if (pipeline->awaited == member) pipeline->memberChanged.notify_one();
    }

    bool ContinueAfterFailedWrite(const char* question) override
    {
        // The member loop asks when it commits this member, as the serial run asks here.
        std::unique_lock<std::mutex> hold(pipeline->lock);
        member->question = question;
        member->asking = true;
        if (pipeline->awaited == member) pipeline->memberChanged.notify_one();
        member->answered.wait(hold, [&] {
            return member->answer >= 0 || pipeline->cancel.load(std::memory_order_relaxed);
        });
        member->asking = false;
        return member->answer == 1;
    }
};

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
        for (FlightMember* m : job) {
            int result = 0;
            int diskFull = 0;
            if (!pipeline->cancel.load(std::memory_order_relaxed)) {
                host.member = m;
                host.nextOffset = m->dataOffset;
                host.chunkLength = host.chunkPos = 0;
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
                a.deciphering = false;
                a.aes = nullptr;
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
                a.extraField = nullptr;
                a.currentInfo = nullptr;
            }
            std::lock_guard<std::mutex> hold(pipeline->lock);
            m->result = result;
            m->diskFullState = diskFull;
            m->done = true;
            if (pipeline->awaited == m) pipeline->memberChanged.notify_one();
        }
    }
    std::free(a.ConversionBuffer);
    a.ConversionBuffer = nullptr;
    a.outputBuffer = nullptr;
    a.buffer = nullptr;
}

// ---- Signal cleanup slots ----------------------------------------------------------------------

int TakeSlot(const char* path, bool folder, long sequence)
{
    for (int i = 0; i < SLOT_COUNT; ++i) {
        CleanupSlot& s = cleanupSlots[i];
        if (s.used) continue;
        if (!PosixPathOf(path, s.path, SLOT_PATH)) return -1;
        s.folder = folder ? 1 : 0;
        s.sequence = sequence;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        s.used = 1;
        ++slotsUsed;
        return i;
    }
    return -1;
}

void ReleaseSlots(long sequence)
{
    for (CleanupSlot& s : cleanupSlots)
        if (s.used && s.sequence == sequence) {
            s.used = 0;
            --slotsUsed;
        }
}

// ---- Commit queue ------------------------------------------------------------------------------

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
    for (const std::string& f : e.folders) TakeSlot(f.c_str(), true, sequence);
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
            if (!engineOptions.testOnly) DeleteFileA(e.member->name.c_str());
        }
        for (size_t f = e.folders.size(); f-- > 0;) RemoveDirectoryA(e.folders[f].c_str());
        ReleaseSlots(e.sequence);
    }
    for (size_t f = p.pendingFolders.size(); f-- > 0;)
        RemoveDirectoryA(p.pendingFolders[f].c_str());
    p.pendingFolders.clear();
    while (p.queue.size() > 1) p.queue.pop_back();
    p.membersInFlight = 0;
    p.bytesInFlight = 0;
}

// Commits the front entry, waiting for it when wait is set. Returns 0 committed, 1 not ready,
// 2 the member stopped the run (everything after it is gone).
int CommitFront(ErrorLevel& result, bool wait)
{
    Pipeline& p = *pipeline;
    Entry& e = p.queue.front();
    committingSequence = e.sequence;
    if (!e.member) {
        Replay(e.text, e.single);
    } else {
        FlightMember& m = *e.member;
        if (!wait) {
            std::lock_guard<std::mutex> hold(p.lock);
            if (!m.done) return 1;
        }
        FlushJob();  // the front member may sit in the job not yet handed out
        for (;;) {
            std::vector<std::string> fresh;
            bool asking, done;
            std::string question;
            {
                std::unique_lock<std::mutex> hold(p.lock);
                p.awaited = &m;
                p.memberChanged.wait(hold, [&] {
                    return m.done || m.messages.size() > m.shown || (m.asking && m.answer < 0);
                });
                p.awaited = nullptr;
                for (; m.shown < m.messages.size(); ++m.shown) fresh.push_back(m.messages[m.shown]);
                asking = m.asking && m.answer < 0;
                done = m.done;
                question = m.question;
            }
            for (const std::string& text : fresh) Replay(text);
            if (!fresh.empty()) continue;
            if (asking) {
                bool goOn = AskYesNo(question.c_str()) == IDYES;
                std::lock_guard<std::mutex> hold(p.lock);
                m.answer = goOn ? 1 : 0;
                m.answered.notify_all();
                continue;
            }
            if (done) break;
        }
        archive.readErrors += m.readErrors;
        --p.membersInFlight;
        p.bytesInFlight -= m.uncompressedSize;
        if (m.result != 0) {
            if (m.result > result) result = static_cast<ErrorLevel>(m.result);  // a level
            if (m.diskFullState == 2) {
                DropAfterFront();
                ReleaseSlots(e.sequence);
                p.queue.pop_front();
                return 2;
            }
        }
    }
    ReleaseSlots(e.sequence);
    p.queue.pop_front();
    // Nothing before the member being decided can stop the run now: its folders stay.
    if (p.queue.empty()) p.pendingFolders.clear();
    return 0;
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

void StartMemberPipeline()
{
    StopMemberPipeline();
    unsigned count = PipelineWorkerCount();
    if (count <= 1) return;
    pipeline = new Pipeline;
    pipeline->workerCount = count;
    pipeline->archiveFile = archive.archiveFile;
    size_t files = OpenFileLimit();
    size_t room = files > 128 ? (files - 64) / 2 : 16;
    pipeline->window = std::min(WINDOW_LIMIT, room);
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
            RemoveUncommittedOutput();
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
    if (a.blockOffset < 0 || a.deciphering) return false;
    if (a.currentInfo->flags & MEMBER_ENCRYPTED) return false;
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
    // The file is known to the signal handler before it exists: until the member has its place
    // in the queue, a signal removes it.
    int slot = engineOptions.testOnly ? -1 : TakeSlot(a.memberName, false, LONG_MAX);
    ErrorLevel early = PK_OK;
    if (!BeginMember(a, early)) {  // its messages join the queue, in order
        if (slot >= 0) {
            cleanupSlots[slot].used = 0;
            --slotsUsed;
        }
        return early;
    }
    auto m = std::make_unique<FlightMember>();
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
    m->file = a.outputFile;
    a.outputFile = INVALID_HANDLE_VALUE;
    // The member's bytes are read by its worker: the loop's block stays as it is.
    Entry e;
    long sequence = p.nextSequence++;
    e.sequence = sequence;
    e.folders = std::move(p.pendingFolders);
    p.pendingFolders.clear();
    for (const std::string& f : e.folders) TakeSlot(f.c_str(), true, sequence);
    if (slot >= 0) cleanupSlots[slot].sequence = sequence;
    if (p.queue.empty()) committingSequence = sequence;  // the front: its line is shown already
    uint64_t bytes = m->uncompressedSize;
    p.bytesInFlight += bytes;
    if (p.freeBytes != UINT64_MAX && p.freeKnown) p.freeBytes -= std::min(p.freeBytes, bytes);
    p.currentJob.push_back(m.get());
    p.currentJobBytes += bytes;
    e.member = std::move(m);
    p.queue.push_back(std::move(e));
    ++p.membersInFlight;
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
    // A full window waits for its oldest member.
    while (!p->queue.empty()) {
        bool full = p->membersInFlight >= p->window;
        int done = CommitFront(result, full);
        if (done == 2) return 1;
        if (done == 1) break;
    }
    return 0;
}

int DrainPipeline(ErrorLevel& result)
{
    Pipeline* p = pipeline;
    if (p == nullptr) return 0;
    FlushJob();
    while (!p->queue.empty()) {
        if (CommitFront(result, true) == 2) return 1;
    }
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

void NoteFolderMadeForMember(const char* path)
{
    Pipeline* p = pipeline;
    if (p == nullptr || p->queue.empty()) return;  // nothing before it can stop the run
    p->pendingFolders.emplace_back(path);
}

void RemoveUncommittedOutput()
{
    // Files first (newest first), then folders (newest first): a folder made for a member
    // holds its file.
    long keep = committingSequence;
    for (int pass = 0; pass < 2; ++pass) {
        for (;;) {
            int newest = -1;
            for (int i = 0; i < SLOT_COUNT; ++i) {
                const CleanupSlot& s = cleanupSlots[i];
                if (!s.used || s.sequence <= keep || s.folder != pass) continue;
                if (newest < 0 || s.sequence > cleanupSlots[newest].sequence) newest = i;
            }
            if (newest < 0) break;
            CleanupSlot& s = cleanupSlots[newest];
            RemoveNow(s.path, pass == 1);
            s.used = 0;
        }
    }
}
