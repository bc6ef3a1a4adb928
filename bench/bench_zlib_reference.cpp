// The yardstick of the end-to-end benchmarks: extracts or tests every member of a ZIP archive with
// zlib, the way a user of that library would write it (directory walk, local headers, raw inflate,
// crc32, files written in large chunks). Owns one run's buffers and at most one open output file.
//
//   bench_zlib_reference extract ARCHIVE OUTDIR   -- write every member under OUTDIR
//   bench_zlib_reference test ARCHIVE             -- inflate and check CRC-32 only
//   bench_zlib_reference run RESULT SECONDS PROGRAM [ARG...]
//       -- the benchmark driver's launcher: runs PROGRAM, ends it after SECONDS, and writes
//          "wall-seconds exit-status max-RSS-KiB" to the file RESULT. A child's max RSS counts
//          the memory of the process it was forked from, so the driver (a large interpreter)
//          starts the programs it measures through this small process.
//
// Handles Stored and Deflated members of single-disk archives without ZIP64 records, which is
// what the benchmark archives hold. Exit status 0 when every member checked out, else 1.

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr size_t INPUT_CHUNK = 256 * 1024;   // archive reads
constexpr size_t OUTPUT_CHUNK = 256 * 1024;  // inflate output, one write each
constexpr size_t END_RECORD_SIZE = 22;
constexpr size_t MAX_COMMENT = 65535;
constexpr size_t CENTRAL_HEADER_SIZE = 46;
constexpr size_t LOCAL_HEADER_SIZE = 30;
constexpr uint32_t END_SIG = 0x06054b50;
constexpr uint32_t CENTRAL_SIG = 0x02014b50;
constexpr uint32_t LOCAL_SIG = 0x04034b50;

uint16_t Get16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const unsigned char* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Closes a descriptor on every exit path.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
};

// Buffered positional reader over the archive: a read that falls inside the buffered block is
// served from memory, so a run of small members costs one system call per block.
struct ArchiveReader {
    int fd = -1;
    std::vector<unsigned char> block = std::vector<unsigned char>(INPUT_CHUNK);
    off_t blockStart = 0;
    size_t blockLen = 0;

    // Points `*out` at `len` bytes (at most INPUT_CHUNK) from `offset`; returns the bytes
    // available there, which is less than `len` only at the end of the file.
    size_t At(off_t offset, size_t len, const unsigned char** out)
    {
        if (offset < blockStart || offset + off_t(len) > blockStart + off_t(blockLen)) {
            blockStart = offset;
            blockLen = 0;
            while (blockLen < block.size()) {
                ssize_t got = pread(fd, block.data() + blockLen, block.size() - blockLen,
                                    blockStart + off_t(blockLen));
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0) break;
                blockLen += size_t(got);
            }
        }
        size_t skip = size_t(offset - blockStart);
        *out = block.data() + skip;
        return blockLen > skip ? std::min(len, blockLen - skip) : 0;
    }
};

bool WriteAll(int fd, const unsigned char* data, size_t len)
{
    while (len > 0) {
        ssize_t put = write(fd, data, len);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        len -= size_t(put);
    }
    return true;
}

// mkdir -p of `path` (no trailing slash); remembers every folder made or found, so that a
// member in a known folder costs no system call.
bool MakeFolders(const std::string& path, std::unordered_set<std::string>& made)
{
    if (path.empty() || made.count(path) != 0) return true;
    for (size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        std::string partial = path.substr(0, i);
        if (made.count(partial) != 0) continue;
        if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "cannot create folder %s: %s\n", partial.c_str(),
                         std::strerror(errno));
            return false;
        }
        made.insert(partial);
    }
    return true;
}

time_t DosToUnixTime(uint16_t date, uint16_t time)
{
    struct tm t = {};
    t.tm_year = ((date >> 9) & 0x7f) + 80;
    t.tm_mon = ((date >> 5) & 0x0f) - 1;
    t.tm_mday = date & 0x1f;
    t.tm_hour = (time >> 11) & 0x1f;
    t.tm_min = (time >> 5) & 0x3f;
    t.tm_sec = (time & 0x1f) * 2;
    t.tm_isdst = -1;
    return mktime(&t);
}

// A name stays inside the output folder: relative, with no ".." component.
bool SafeName(const std::string& name)
{
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

struct Member {
    std::string name;
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t dosTime = 0;
    uint16_t dosDate = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t localOffset = 0;
};

struct Run {
    ArchiveReader reader;
    bool extract = false;
    std::string outDir;
    std::unordered_set<std::string> madeFolders;
    z_stream zs = {};
    bool zsReady = false;
    std::vector<unsigned char> out = std::vector<unsigned char>(OUTPUT_CHUNK);

    ~Run()
    {
        if (zsReady) inflateEnd(&zs);
    }
};

// Decodes one member's data from `dataStart`, feeding every output chunk to crc32 and, when
// `outFd` is open, to the file. Returns 0 on success.
int DecodeData(Run& run, const Member& m, off_t dataStart, int outFd)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    uint64_t produced = 0;
    if (m.method == 0) {
        // 1. Stored: copy block by block.
        off_t pos = dataStart;
        uint32_t left = m.compressedSize;
        while (left > 0) {
            const unsigned char* p;
            size_t got = run.reader.At(pos, std::min<size_t>(left, INPUT_CHUNK), &p);
            if (got == 0) return 1;
            crc = crc32(crc, p, uInt(got));
            if (outFd >= 0 && !WriteAll(outFd, p, got)) return 1;
            pos += off_t(got);
            left -= uint32_t(got);
            produced += got;
        }
    } else {
        // 2. Deflated: raw inflate, input in blocks, output in OUTPUT_CHUNK pieces.
        if (!run.zsReady) {
            if (inflateInit2(&run.zs, -15) != Z_OK) return 1;
            run.zsReady = true;
        } else if (inflateReset(&run.zs) != Z_OK) {
            return 1;
        }
        z_stream& zs = run.zs;
        zs.next_in = Z_NULL;  // nothing left over from a member that failed
        zs.avail_in = 0;
        off_t pos = dataStart;
        uint32_t left = m.compressedSize;
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (zs.avail_in == 0) {
                if (left == 0) return 1;  // data ended before the stream did
                const unsigned char* p;
                size_t got = run.reader.At(pos, std::min<size_t>(left, INPUT_CHUNK), &p);
                if (got == 0) return 1;
                zs.next_in = const_cast<Bytef*>(p);
                zs.avail_in = uInt(got);
                pos += off_t(got);
                left -= uint32_t(got);
            }
            zs.next_out = run.out.data();
            zs.avail_out = uInt(run.out.size());
            rc = inflate(&zs, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END) return 1;
            size_t have = run.out.size() - zs.avail_out;
            crc = crc32(crc, run.out.data(), uInt(have));
            if (outFd >= 0 && have > 0 && !WriteAll(outFd, run.out.data(), have)) return 1;
            produced += have;
        }
    }
    if (produced != m.size || crc != m.crc) return 1;
    return 0;
}

// Handles one member: local header, folders, output file, data. Returns 0 on success.
int DoMember(Run& run, const Member& m)
{
    // 1. Local header: its name and extra lengths fix where the data start.
    const unsigned char* lh;
    if (run.reader.At(m.localOffset, LOCAL_HEADER_SIZE, &lh) < LOCAL_HEADER_SIZE ||
        Get32(lh) != LOCAL_SIG) {
        std::fprintf(stderr, "%s: bad local header\n", m.name.c_str());
        return 1;
    }
    off_t dataStart =
        off_t(m.localOffset) + off_t(LOCAL_HEADER_SIZE) + Get16(lh + 26) + Get16(lh + 28);
    if (m.flags & 1) {
        std::fprintf(stderr, "%s: encrypted, skipped\n", m.name.c_str());
        return 1;
    }
    if (m.method != 0 && m.method != 8) {
        std::fprintf(stderr, "%s: method %u not handled\n", m.name.c_str(), m.method);
        return 1;
    }
    bool isFolder = !m.name.empty() && m.name.back() == '/';

    // 2. Test mode: decode and check only.
    if (!run.extract) {
        if (isFolder) return 0;
        if (DecodeData(run, m, dataStart, -1) != 0) {
            std::fprintf(stderr, "%s: bad data or CRC\n", m.name.c_str());
            return 1;
        }
        return 0;
    }

    // 3. Folders: the member's own for a folder entry, else the file's parent.
    std::string path = run.outDir + "/" + m.name;
    if (isFolder) {
        path.pop_back();
        return MakeFolders(path, run.madeFolders) ? 0 : 1;
    }
    size_t slash = path.rfind('/');
    if (!MakeFolders(path.substr(0, slash), run.madeFolders)) return 1;

    // 4. Output file, data, stored time.
    Fd out(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    if (out.fd < 0) {
        std::fprintf(stderr, "cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return 1;
    }
    if (DecodeData(run, m, dataStart, out.fd) != 0) {
        std::fprintf(stderr, "%s: bad data, CRC or write\n", m.name.c_str());
        return 1;
    }
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = DosToUnixTime(m.dosDate, m.dosTime);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    futimens(out.fd, times);
    return 0;
}

// Finds the end record, reads the whole central directory and walks it. Returns the exit status.
int RunArchive(Run& run, const char* archivePath)
{
    Fd in(open(archivePath, O_RDONLY));
    if (in.fd < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", archivePath, std::strerror(errno));
        return 1;
    }
    struct stat st;
    if (fstat(in.fd, &st) != 0 || st.st_size < off_t(END_RECORD_SIZE)) {
        std::fprintf(stderr, "%s: not a ZIP archive\n", archivePath);
        return 1;
    }
    run.reader.fd = in.fd;

    // 1. End record: search backwards over the largest possible comment.
    size_t tailLen = size_t(std::min<off_t>(st.st_size, off_t(END_RECORD_SIZE + MAX_COMMENT)));
    std::vector<unsigned char> tail(tailLen);
    if (pread(in.fd, tail.data(), tailLen, st.st_size - off_t(tailLen)) != ssize_t(tailLen))
        return 1;
    long endPos = -1;
    for (long i = long(tailLen - END_RECORD_SIZE); i >= 0; --i) {
        if (Get32(&tail[size_t(i)]) == END_SIG) {
            endPos = i;
            break;
        }
    }
    if (endPos < 0) {
        std::fprintf(stderr, "%s: no end record\n", archivePath);
        return 1;
    }
    const unsigned char* er = &tail[size_t(endPos)];
    uint16_t entries = Get16(er + 10);
    uint32_t dirSize = Get32(er + 12);
    uint32_t dirOffset = Get32(er + 16);

    // 2. Central directory, read whole.
    std::vector<unsigned char> dir(dirSize);
    if (off_t(dirOffset) + off_t(dirSize) > st.st_size ||
        pread(in.fd, dir.data(), dirSize, dirOffset) != ssize_t(dirSize)) {
        std::fprintf(stderr, "%s: central directory unreadable\n", archivePath);
        return 1;
    }

    // 3. Members in directory order.
    int status = 0;
    size_t pos = 0;
    Member m;
    for (uint32_t n = 0; n < entries; ++n) {
        if (pos + CENTRAL_HEADER_SIZE > dir.size() || Get32(&dir[pos]) != CENTRAL_SIG) {
            std::fprintf(stderr, "%s: central directory damaged\n", archivePath);
            return 1;
        }
        const unsigned char* c = &dir[pos];
        uint16_t nameLen = Get16(c + 28);
        size_t entryLen = CENTRAL_HEADER_SIZE + nameLen + Get16(c + 30) + Get16(c + 32);
        if (pos + entryLen > dir.size()) return 1;
        m.flags = Get16(c + 8);
        m.method = Get16(c + 10);
        m.dosTime = Get16(c + 12);
        m.dosDate = Get16(c + 14);
        m.crc = Get32(c + 16);
        m.compressedSize = Get32(c + 20);
        m.size = Get32(c + 24);
        m.localOffset = Get32(c + 42);
        m.name.assign(reinterpret_cast<const char*>(c + CENTRAL_HEADER_SIZE), nameLen);
        if (!SafeName(m.name)) {
            std::fprintf(stderr, "%s: unsafe name skipped\n", m.name.c_str());
            status = 1;
        } else if (DoMember(run, m) != 0) {
            status = 1;
        }
        pos += entryLen;
    }
    return status;
}

volatile pid_t launchedChild = -1;

void EndLaunchedChild(int)
{
    if (launchedChild > 0) kill(launchedChild, SIGKILL);
}

// The "run" mode: fork, exec, wait4; touches as little memory as it can before the fork.
int LaunchMeasured(const char* resultPath, const char* seconds, char** childArgv)
{
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        execv(childArgv[0], childArgv);
        _exit(127);
    }
    launchedChild = pid;
    struct sigaction sa = {};
    sa.sa_handler = EndLaunchedChild;
    sigaction(SIGALRM, &sa, nullptr);
    alarm(unsigned(std::atoi(seconds)));
    int status = 0;
    struct rusage usage = {};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 1;
    }
    alarm(0);
    clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) / 1e9;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    FILE* f = std::fopen(resultPath, "w");
    if (f == nullptr) return 1;
    std::fprintf(f, "%.6f %d %ld\n", wall, code, usage.ru_maxrss);
    return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "run") == 0)
        return LaunchMeasured(argv[2], argv[3], argv + 4);
    Run run;
    if (argc == 4 && std::strcmp(argv[1], "extract") == 0) {
        run.extract = true;
        run.outDir = argv[3];
        if (!MakeFolders(run.outDir, run.madeFolders)) return 1;
    } else if (argc == 3 && std::strcmp(argv[1], "test") == 0) {
        run.extract = false;
    } else {
        std::fprintf(stderr, "usage: %s extract ARCHIVE OUTDIR | test ARCHIVE\n", argv[0]);
        return 2;
    }
    return RunArchive(run, argv[2]);
}
