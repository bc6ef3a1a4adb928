// Member decode, verify and report: creates the output file, announces the member, runs the
// decoder of the local header's method, checks the CRC-32 and completes the member line. Holds
// the output routine every decoder writes through (running CRC, line-end conversion, full disk),
// the end-of-archive report and the fatal-signal handler. The per-member state lives in
// `archive` (runningCrc, diskFullState, firstWrite, pendingCR, outputFile), the decoders'
// context; the engine's DecodeHost serves it.
#include "engine/member_decode.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codecs/aes_zip.h"
#include "codecs/crc32.h"
#include "codecs/explode.h"
#include "codecs/inflate.h"
#include "codecs/ppmd.h"
#include "codecs/library_glue.h"
#include "codecs/library_methods.h"
#include "codecs/unreduce.h"
#include "codecs/unshrink.h"
#include "codecs/zip_crypto.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "engine/file_times.h"
#include "engine/member_pipeline.h"
#include "engine/output_writer.h"
#include "engine/shell_services.h"
#include "platform/win32.h"

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

// The verb of a method's member line; nullptr for a method without decoder (which is what
// MethodDecodable asks).
const char* VerbOf(unsigned method)
{
    switch (method) {
    case 0: return "Extracting";
    case 1: return "Unshrinking";
    case 2:
    case 3:
    case 4:
    case 5: return "Unreducing";
    case 6: return "Exploding";
    case 8:
    case 9: return "Inflating";  // Deflate64 is inflated as well
    case 12:
    case 14:
    case 93:
    case 95:
    case 98: return "Expanding";
    default: return nullptr;  // no decoder
    }
}

// Line-end conversion of one block into out (room for twice the block). pendingCR carries "the
// last byte handed over was a CR, already written as CR LF" from block to block, so an LF that
// follows it is dropped, also across a block boundary. Returns the bytes produced.
uint32_t ConvertLineEnds(const uint8_t* in, uint32_t length, uint8_t* out, bool& pendingCR)
{
    uint8_t* o = out;
    bool afterCR = pendingCR;
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t c = in[i];
        if (c == CR) {
            *o++ = CR;
            *o++ = LF;
            afterCR = true;
        } else if (c == LF) {
            if (!afterCR) {
                *o++ = CR;
                *o++ = LF;
            }
            afterCR = false;
        } else {
            *o++ = c;
            afterCR = false;
        }
    }
    pendingCR = afterCR;
    return static_cast<uint32_t>(o - out);
}

// A write of the member failed: the question; diskFullState 1 goes on, 2 ends the archive.
void AskAfterFailedWrite(ArchiveState& a, MemberReporter& reporter)
{
    char question[MEMBER_NAME_SIZE + 64];
    std::snprintf(question, sizeof question,
                  "\nError:  Writing %s\n  -- disk may be full. Continue?", a.memberName);
    a.diskFullState = reporter.ContinueAfterFailedWrite(question) ? 1 : 2;
}

// Writes one block to the output file; a short write asks whether to go on. false after a
// failed write (diskFullState then says whether to go on).
bool WriteBlock(ArchiveState& a, MemberReporter& reporter, const uint8_t* bytes, uint32_t length)
{
    DWORD written = 0;
    if (WriteFile(a.outputFile, bytes, length, &written, nullptr) && written == length) return true;
    if (engineOptions.viewAction) return true;
    AskAfterFailedWrite(a, reporter);
    return false;
}

// What the output routine tells the decoder once writing has failed: go on (the CRC still
// sees every byte, nothing more is written), or stop.
DecodeResult AfterFailedWrite(const ArchiveState& a)
{
    return a.diskFullState == 2 ? DecodeResult::OutputStopped : DecodeResult::Ok;
}

}  // namespace

DecodeResult RunOutputRoutine(ArchiveState& a, MemberReporter& reporter, const uint8_t* bytes,
                              uint32_t length, int choice)
{
    // 1. The CRC and the size check see the bytes as decoded.
    a.runningCrc = Crc32Update(a.runningCrc, bytes, length);
    a.bytesDecoded += length;
    // 2. - 3.
    if (engineOptions.testOnly || length == 0) return DecodeResult::Ok;
    if (a.diskFullState != 0) return AfterFailedWrite(a);
    // 4. Line ends: into the output buffer (choice 0) or the ConversionBuffer (choice 1), in
    // pieces of half the target so that no block, however long, can overrun it.
    if (a.memberFlags & MEMBER_CONVERT) {
        if (a.firstWrite) {
            a.firstWrite = false;
            a.pendingCR = false;
        }
        uint8_t* target = choice == 1 ? a.ConversionBuffer : a.outputBuffer;
        uint32_t piece = (choice == 1 ? CONVERSION_BUFFER_SIZE : OUTPUT_BUFFER_SIZE - 1) / 2;
        while (length > 0) {
            uint32_t n = length < piece ? length : piece;
            uint32_t produced = ConvertLineEnds(bytes, n, target, a.pendingCR);
            if (produced > 0 && !WriteBlock(a, reporter, target, produced))
                return AfterFailedWrite(a);
            bytes += n;
            length -= n;
        }
        return DecodeResult::Ok;
    }
    // 5. One write per block.
    return WriteBlock(a, reporter, bytes, length) ? DecodeResult::Ok : AfterFailedWrite(a);
}

namespace {

// The member loop's own members: messages straight to the text window, the question asked.
class DirectReporter final : public MemberReporter {
public:
    void Say(const char* text) override { Info("%s", text); }
    bool ContinueAfterFailedWrite(const char* question) override
    {
        return AskYesNo(question) == IDYES;
    }
};

// The engine's side of the decoders' contract for the member loop's context (`archive`).
class EngineHost final : public MemberHost {
public:
    EngineHost() { reporter = &DirectMemberReporter(); }
    int32_t RefillInput(DecodeContext& in) override { return RefillMemberBlock(in); }
};

// Stored members: the bytes are copied to DecodeWindow and written in windows of 32768, taken
// in bulk from the input buffer. The copy ends with the member's bytes, a failed read or a
// failed write.
void CopyStored(ArchiveState& in)
{
    uint32_t filled = 0;
    while (in.diskFullState == 0) {
        uint32_t n = BytesAvailable(in);
        if (n == 0) n = FillInput(in);
        if (n == 0) break;
        if (n > DECODE_WINDOW_SIZE - filled) n = DECODE_WINDOW_SIZE - filled;
        std::memcpy(in.DecodeWindow + filled, TakeBulk(in, n), n);
        filled += n;
        if (filled == DECODE_WINDOW_SIZE) {
            WriteOutput(in, in.DecodeWindow, filled, 0);
            filled = 0;
        }
    }
    if (filled > 0 && in.diskFullState == 0) WriteOutput(in, in.DecodeWindow, filled, 0);
}

void ReportDecoderError(ArchiveState& a, MemberReporter& r, const char* withName,
                        const char* withoutName)
{
    if (engineOptions.quiet != 0)
        SayTo(r, "  Error:  %s%s\n", withName, a.memberName);
    else
        SayTo(r, "\n  Error:  %s\n", withoutName);
}

// Size report: fewer compressed bytes used than stored is a warning, more an error. The member
// result, 1 or 2.
ErrorLevel ReportSizeMismatch(const ArchiveState& a, MemberReporter& r, bool quiet)
{
    bool warning = a.compressedSize >= static_cast<uint64_t>(a.bytesUsed);
    if (quiet)
        SayTo(r,
              "%s  %s:  %ld bytes required to uncompress to %lu bytes;\n       %s   supposed "
              "to require %lu bytes%s%s%s\n",
              "", warning ? "Warning" : "Error", static_cast<long>(a.bytesUsed),
              static_cast<unsigned long>(a.uncompressedSize), warning ? "  " : "",
              static_cast<unsigned long>(a.compressedSize), " [", a.memberName, "]");
    else
        SayTo(r,
              "%s  %s:  %ld bytes required to uncompress to %lu bytes;\n       %s   supposed "
              "to require %lu bytes%s%s%s\n",
              "\n", warning ? "Warning" : "Error", static_cast<long>(a.bytesUsed),
              static_cast<unsigned long>(a.uncompressedSize), warning ? "  " : "",
              static_cast<unsigned long>(a.compressedSize), "", "", ".");
    return warning ? PK_WARN : PK_ERR;
}

// The methods past the classic ones (those a distribution library decodes, and PPMd): the
// decoder and the method's name in messages.
struct LibraryMethod {
    uint16_t method;
    DecodeResult (*decoder)(DecodeContext&);
    const char* name;
};
constexpr LibraryMethod LIBRARY_METHODS[] = {{12, Bzip2Member, "bzip2"},
                                             {14, LzmaMember, "LZMA"},
                                             {93, ZstdMember, "Zstandard"},
                                             {95, XzMember, "XZ"},
                                             {98, PpmdMember, "PPMd"}};

const LibraryMethod* FindLibraryMethod(unsigned method)
{
    for (const LibraryMethod& m : LIBRARY_METHODS)
        if (m.method == method) return &m;
    return nullptr;
}

// Runs a library method's decoder and reports its result as the member decode reports the
// classic decoders'. The member result.
ErrorLevel RunLibraryMethod(ArchiveState& a, MemberReporter& r, unsigned method, bool quiet)
{
    const LibraryMethod& m = *FindLibraryMethod(method);
    DecodeResult d = m.decoder(a);
    char withName[64];
    char withoutName[64];
    switch (d) {
    case DecodeResult::Ok:
    case DecodeResult::OutputStopped: return PK_OK;
    case DecodeResult::SizeMismatch: return ReportSizeMismatch(a, r, quiet);
    case DecodeResult::NoMemory:
        std::snprintf(withName, sizeof withName, "Not enough memory to expand (%s) ", m.name);
        std::snprintf(withoutName, sizeof withoutName, "Not enough memory for %s operation",
                      m.name);
        ReportDecoderError(a, r, withName, withoutName);
        return PK_MEM_DECODE;
    case DecodeResult::LimitExceeded: {
        // A dictionary this program will not allocate: said with the limit, as memory.
        char size[48] = "";
        if (a.dictionarySize != 0)
            std::snprintf(
                size, sizeof size, " of %llu MiB",
                static_cast<unsigned long long>((a.dictionarySize + (1u << 20) - 1) >> 20));
        unsigned limit = static_cast<unsigned>(LIBRARY_DICTIONARY_LIMIT >> 20);
        if (quiet)
            SayTo(r, "  Error:  %s dictionary%s is over the limit of %u MiB for %s\n", m.name, size,
                  limit, a.memberName);
        else
            SayTo(r, "\n  Error:  %s dictionary%s is over the limit of %u MiB\n", m.name, size,
                  limit);
        return PK_MEM_DECODE;
    }
    default:
        std::snprintf(withName, sizeof withName, "Invalid compressed (%s) data for ", m.name);
        std::snprintf(withoutName, sizeof withoutName, "Invalid compressed data for %s format",
                      m.name);
        ReportDecoderError(a, r, withName, withoutName);
        return PK_ERR;
    }
}

// After an AES member's decode: the rest of its enciphered data (the decoder may have stopped
// early; the code covers every byte), then the 10-byte code as stored, unciphered. true when
// the code matches.
bool FinishAesMember(ArchiveState& a)
{
    for (;;) {
        uint32_t n = BytesAvailable(a);
        if (n == 0) n = FillInput(a);
        if (n == 0) break;
        TakeBulk(a, n);
    }
    a.deciphering = false;
    a.aes = nullptr;
    a.compressedLeft = AES_AUTH_CODE_SIZE;
    uint8_t code[AES_AUTH_CODE_SIZE];
    for (uint8_t& byte : code) {
        int c = TakeByte(a);
        if (c < 0) return false;
        byte = static_cast<uint8_t>(c);
    }
    return a.aesCipher.CheckCode(code);
}

// The member's AES field (strength 0 for every other member, and with no member).
AesExtra MemberAes(const ArchiveState& a = archive)
{
    return a.currentInfo != nullptr ? a.currentInfo->aes : AesExtra{};
}

void CloseOutput(ArchiveState& a)
{
    if (a.outputFile != INVALID_HANDLE_VALUE) CloseHandle(a.outputFile);
    a.outputFile = INVALID_HANDLE_VALUE;
}

// The member line of verb, name, label and tail: shown now (line null), or kept in *line to be
// shown as it is later.
void ShowOrKeep(std::string* line, const char* verb, const char* name, const char* label,
                const char* tail)
{
    char text[MEMBER_NAME_SIZE + 128];
    size_t length = FormatMemberLine(text, sizeof text, verb, name, label, tail);
    if (length >= sizeof text) length = sizeof text - 1;
    if (line == nullptr)
        Info("%s", text);
    else
        line->assign(text, length);
}

extern "C" void FatalSignalTrampoline(int signalNumber) { OnFatalSignal(signalNumber); }

}  // namespace

DecodeResult MemberHost::WriteOutput(DecodeContext& ctx, const uint8_t* bytes, uint32_t length,
                                     int choice)
{
    ArchiveState& a = static_cast<ArchiveState&>(ctx);
    if (a.outputWriter != nullptr) return a.outputWriter->Take(bytes, length, choice);
    return RunOutputRoutine(a, *reporter, bytes, length, choice);
}

void MemberHost::DecodeMessage(DecodeContext& ctx, const char* text)
{
    // With a writer, the message waits for the output before it (and goes where it would not
    // have been said: after a failed write answered No).
    OutputWriter* writer = static_cast<ArchiveState&>(ctx).outputWriter;
    if (writer != nullptr && !writer->BeforeMessage()) return;
    reporter->Say(text);
}

MemberReporter& DirectMemberReporter()
{
    static DirectReporter reporter;
    return reporter;
}

void SayTo(MemberReporter& reporter, const char* format, ...)
{
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        reporter.Say(small);
        return;
    }
    std::string whole(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(whole.data(), whole.size(), format, again);
    va_end(again);
    whole.resize(static_cast<size_t>(length));
    reporter.Say(whole.c_str());
}

DecodeHost& EngineDecodeHost()
{
    static EngineHost host;
    return host;
}

void PrepareMemberDecode()
{
    ArchiveState& a = archive;
    const LocalHeader& local = a.localHeader;
    bool descriptor = (local.generalFlags & 0x08) != 0;
    a.compressedSize = descriptor ? a.currentInfo->compressedSize : local.compressedSize;
    a.uncompressedSize = local.uncompressedSize;
    a.generalFlags = local.generalFlags;
    a.method = local.method;
    a.lastModTime = local.dosTime;
    a.expectedCrc = descriptor ? a.currentInfo->crc : local.crc;
    a.memberFlags = a.currentInfo->flags;
    a.quiet = engineOptions.quiet;
    a.bitReader = BitReader{};
    a.bytesUsed = 0;
    a.dictionarySize = 0;
    a.deciphering = false;
    a.aes = nullptr;
    a.encryptionHeaderRead = false;
}

static_assert(ENCRYPTION_HEADER_MAX >= ENCRYPTION_HEADER_SIZE &&
              ENCRYPTION_HEADER_MAX == sizeof archive.encryptionHeader);

bool MethodDecodable(unsigned method)
{
    return VerbOf(method) != nullptr;  // a method with a verb has a decoder
}

bool EncryptedDataTooShort()
{
    const AesExtra aes = MemberAes();
    return aes.strength != 0 &&
           archive.compressedSize < static_cast<uint64_t>(AesOverhead(aes.strength));
}

void ReadEncryptionHeader(uint8_t* header)
{
    ArchiveState& a = archive;
    // deciphering is off until a password is accepted: these are the raw bytes. An AES member's
    // header is its salt and verifier; its compressed data end 10 bytes before its stated end,
    // where the authentication code begins (the member loop made sure the data hold all three).
    // The header is taken once per member; a second check (the prompt after the kept
    // password failed) gets the same bytes.
    const AesExtra aes = MemberAes();
    int size =
        aes.strength != 0 ? AesSaltSize(aes.strength) + AES_VERIFIER_SIZE : ENCRYPTION_HEADER_SIZE;
    if (!a.encryptionHeaderRead) {
        for (int i = 0; i < size; ++i) {
            int c = TakeByte(a);
            a.encryptionHeader[i] = static_cast<uint8_t>(c < 0 ? 0xFF : c);
        }
        if (aes.strength != 0) {
            a.compressedLeft -= AES_AUTH_CODE_SIZE;
            a.compressedSize -= static_cast<uint64_t>(AesOverhead(aes.strength));
        }
        a.encryptionHeaderRead = true;
    }
    std::memcpy(header, a.encryptionHeader, static_cast<size_t>(size));
}

bool TryMemberPassword(const uint8_t* header, const char* password)
{
    ArchiveState& a = archive;
    const AesExtra aes = MemberAes();
    if (aes.strength == 0) return VerifyPassword(a, header, password) == 0;
    // AES: the keys are derived once per password tried; the verifier tells a wrong one.
    if (!a.aesCipher.Start(aes.strength, header, header + AesSaltSize(aes.strength), password))
        return false;
    a.aes = &a.aesCipher;
    a.deciphering = true;
    uint32_t held = BytesAvailable(a);  // the member's bytes already in the buffer
    if (held > 0) a.aesCipher.Decipher(a.buffer + a.bufferPos, held);
    return true;
}

int CreateOutputFile()
{
    HANDLE file = CreateOutputFileAt(archive.memberName);
    if (file == INVALID_HANDLE_VALUE) return 1;
    archive.outputFile = file;
    return 0;
}

HANDLE CreateOutputFileAt(const char* path)
{
    HANDLE file =
        CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // An existing file the file system reports as not writable is made writable first.
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
            (attributes & FILE_ATTRIBUTE_READONLY) &&
            SetFileAttributesA(path, attributes & ~FILE_ATTRIBUTE_READONLY & 0x7F))
            file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) Info("\nError:  Unable to create %s\n", path);
    return file;
}

bool BeginMember(ArchiveState& a, ErrorLevel& early, OutputFileAt at, std::string* line)
{
    bool extracting = !engineOptions.testOnly;
    bool quiet = engineOptions.quiet != 0;
    const AesExtra aes = MemberAes(a);
    unsigned method = aes.strength != 0 ? aes.realMethod : a.localHeader.method;
    const char* verb = VerbOf(method);

    // 1. Reset (the rest of the output state: see RunMember).
    a.diskFullState = 0;
    ++progressDone;
    if (ProgressDialogExists()) PostProgressRepaint();

    // 2. Output file, or the test line.
    if (extracting) {
        if (at == OutputFileAt::Here && CreateOutputFile() != 0) {
            early = PK_CREATE;
            return false;
        }
    } else if (!quiet) {
        ShowOrKeep(line, "Testing", a.memberName, "", "");
    }

    // 3. The member line, left open for the verdict. A method without decoder has no verb: its
    // line is the unknown-format message alone.
    if (extracting && !quiet && verb != nullptr) {
        const char* label = "";
        if (engineOptions.textConvert == 1) {
            if (method == 0 && a.localHeader.uncompressedSize == 0)
                label = "[empty] ";
            else
                label = (a.memberFlags & MEMBER_TEXT) ? "[text]  " : "[binary]";
        }
        ShowOrKeep(line, verb, a.memberName, label, engineOptions.viewAction ? "\n" : "");
    }
    return true;
}

bool HasDecoder(unsigned method) { return VerbOf(method) != nullptr; }

size_t FormatMemberLine(char* out, size_t size, const char* verb, const char* name,
                        const char* label, const char* tail)
{
    // Copies and padding instead of a formatted print: the line is made for every member on
    // the main thread, where formatting it took some 1,500 instructions.
    static const char SPACES[] = "                      ";  // the widest padding, 22
    size_t used = 0;
    auto put = [&](const char* bytes, size_t n) {
        if (used + 1 < size) {
            size_t room = size - 1 - used;
            std::memcpy(out + used, bytes, n < room ? n : room);
        }
        used += n;
    };
    size_t verbLength = std::strlen(verb), nameLength = std::strlen(name);
    if (verbLength < 11) put(SPACES, 11 - verbLength);
    put(verb, verbLength);
    put(": ", 2);
    put(name, nameLength);
    if (nameLength < 22) put(SPACES, 22 - nameLength);
    put("  ", 2);
    put(label, std::strlen(label));
    put(tail, std::strlen(tail));
    if (size > 0) out[used < size ? used : size - 1] = '\0';
    return used;
}

ErrorLevel RunMember(ArchiveState& a, MemberReporter& reporter)
{
    bool extracting = !engineOptions.testOnly;
    bool quiet = engineOptions.quiet != 0;
    const AesExtra aes = MemberAes(a);
    unsigned method = aes.strength != 0 ? aes.realMethod : a.localHeader.method;

    // 1. Reset of the output state.
    const uint32_t readErrorsBefore = a.readErrors;
    a.diskFullState = 0;
    a.bitReader = BitReader{};
    a.firstWrite = true;
    a.pendingCR = false;
    a.runningCrc = 0xFFFFFFFFu;
    a.bytesDecoded = 0;

    // 4. Decode; a large member's output runs meanwhile on a thread of its own, and the member's
    //    messages wait for the output before them (output_writer.h).
    OutputWriter writer;
    bool split = extracting && HasDecoder(method) && writer.Start(a, reporter, method);
    MemberReporter& r = split ? writer.Gate() : reporter;
    ErrorLevel result = PK_OK;
    switch (method) {
    case 0: CopyStored(a); break;
    case 1:
        if (UnshrinkMember(a) == DecodeResult::NoMemory) {
            if (quiet)
                SayTo(r, "  Error:  Not enough memory to unshrink %s\n", a.memberName);
            else
                SayTo(r, "\n  Error:  Not enough memory for unshrink operation\n");
            result = PK_MEM_DECODE;
        }
        break;
    case 2:
    case 3:
    case 4:
    case 5: UnreduceMember(a); break;
    case 6: {
        DecodeResult d = ExplodeMember(a);
        if (d == DecodeResult::SizeMismatch) {
            // 5. Size report.
            result = ReportSizeMismatch(a, r, quiet);
        } else if (d == DecodeResult::NoMemory) {
            ReportDecoderError(a, r, "Not enough memory to explode ",
                               "Not enough memory for explode operation");
            result = PK_MEM_DECODE;
        } else if (d != DecodeResult::Ok && d != DecodeResult::OutputStopped) {
            ReportDecoderError(a, r, "Invalid compressed (imploded) data for ",
                               "Invalid compressed data for explode format");
            result = PK_ERR;
        }
        break;
    }
    case 8:
    case 9: {
        // Deflate64 is a variant of Inflate: the same messages.
        DecodeResult d = method == 8 ? InflateMember(a) : Deflate64Member(a);
        if (d == DecodeResult::NoMemory) {
            ReportDecoderError(a, r, "Not enough memory to inflate ",
                               "Not enough memory for inflate operation");
            result = PK_MEM_DECODE;
        } else if (d != DecodeResult::Ok && d != DecodeResult::OutputStopped) {
            ReportDecoderError(a, r, "Invalid compressed (deflated) data for ",
                               "Invalid compressed data for inflate format");
            result = PK_ERR;
        }
        break;
    }
    case 12:
    case 14:
    case 93:
    case 95:
    case 98: result = RunLibraryMethod(a, r, method, quiet); break;
    default:
        SayTo(r, "The file %s is compressed in an unknown format.\n", a.memberName);
        CloseOutput(a);
        return PK_WARN;
    }
    writer.Finish();

    // An AES member's authentication code, over all of its enciphered data.
    bool authentic = aes.strength == 0 || FinishAesMember(a);

    // 6. Full disk, then close and stamp. A close that fails (where network and FUSE file
    //    systems report a write-back that failed) is a failed write of the member.
    if (a.diskFullState == 2) {
        CloseOutput(a);
        return PK_CREATE;
    }
    if (extracting && !FinishOutputFile(a, r) && a.diskFullState == 0) AskAfterFailedWrite(a, r);
    if (a.diskFullState == 2) return PK_CREATE;
    if (a.diskFullState == 1 && result < PK_WARN) result = PK_WARN;

    // 7. A read error of the archive was said where it happened; no CRC verdict on bytes that
    //    were never read.
    if (a.readErrors != readErrorsBefore) return PK_EOF;
    if (result > PK_WARN) return result;

    // 8. Authentication, CRC and size verdict: a member must decode to its stated size, also
    //    when its CRC matches (a run cut short can still match). AE-2 members store no CRC (0):
    //    their authentication code stands for it.
    uint32_t crc = ~a.runningCrc;
    bool crcStored = aes.strength == 0 || aes.version == 1;
    if (!authentic) {
        if (quiet) SayTo(r, "%-22s ", a.memberName);
        SayTo(r, " bad authentication code\n");
        result = PK_ERR;
    } else if (crcStored && crc != a.expectedCrc) {
        if (quiet) SayTo(r, "%-22s ", a.memberName);
        SayTo(r, " bad CRC %08lx  (should be %08lx)\n", static_cast<unsigned long>(crc),
              static_cast<unsigned long>(a.expectedCrc));
        result = PK_ERR;
    } else if (a.bytesDecoded != a.uncompressedSize) {
        if (quiet) SayTo(r, "%-22s ", a.memberName);
        SayTo(r, " bad length %llu bytes  (should be %llu bytes)\n",
              static_cast<unsigned long long>(a.bytesDecoded),
              static_cast<unsigned long long>(a.uncompressedSize));
        result = PK_ERR;
    } else if (!extracting && !quiet) {
        SayTo(r, " OK\n");
    } else if (extracting && !quiet && result == PK_OK) {
        SayTo(r, "\n");
    }
    return result;
}

ErrorLevel DecodeMember()
{
    ErrorLevel early = PK_OK;
    if (!BeginMember(archive, early)) return early;
    return RunMember(archive, DirectMemberReporter());
}

ErrorLevel ReportArchiveEnd(ErrorLevel result, unsigned skipped, unsigned badPasswords,
                            unsigned tested)
{
    const char* name = archive.archiveName != nullptr ? archive.archiveName : "";
    if (engineOptions.testOnly) {
        // 1. - 2. Test summary.
        if (engineOptions.quiet < 2) {
            if (result != PK_OK)
                Info("Caution:  At least one %serror was detected\n in %s.\n",
                     result == PK_WARN ? "warning-" : "", name);
            else if (tested == 0)
                Info("Caution:  Zero files tested\n in %s.\n", name);
            else if (memberSelection.selectAll && skipped == 0 && badPasswords == 0)
                Info("No errors detected in compressed data\n of %s.\n", name);
            else
                Info("No errors detected for the %d file%s tested\n in %s\n",
                     static_cast<int>(tested), tested == 1 ? "" : "s", name);
            if (skipped > 0)
                Info("Skipped %d file%s because of unsupported compression or encoding.\n",
                     static_cast<int>(skipped), skipped == 1 ? "" : "s");
            if (badPasswords > 0)
                Info("Skipped %d file%s because of incorrect password.\n",
                     static_cast<int>(badPasswords), badPasswords == 1 ? "" : "s");
        }
    } else {
        // 3.
        Info("Completed processing\n of %s\n", name);
    }
    // 4.
    if ((skipped > 0 || badPasswords > 0) && result == PK_OK) result = PK_WARN;
    return result;
}

void OnFatalSignal(int signalNumber)
{
    // The output file being written keeps what was written: every write went straight to the
    // file, and the process end closes it. Nothing here waits for a window.
    // Members in flight after the one being committed were never written by the serial run.
    if (signalNumber != SIGSEGV) RemoveUncommittedOutput();
    if (signalNumber == SIGSEGV) {
        Info("Error:  Archive probably corrupt (%s)\n", "segmentation violation");
        FlushOutput();
        std::_Exit(3);
    }
    FlushOutput();
    std::_Exit(128 + signalNumber);
}

void InstallFatalSignalHandlers()
{
    std::signal(SIGINT, FatalSignalTrampoline);
    std::signal(SIGTERM, FatalSignalTrampoline);
    std::signal(SIGSEGV, FatalSignalTrampoline);
}
