// Member decode, verify and report; the output routine; the end-of-archive report; the fatal
// signal handler.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/codec_io.h"
#include "engine/engine_run.h"
#include "platform/win32.h"

struct ArchiveState;

// Where the messages of a member's decode and output go, and who answers the one question it can
// ask: straight to the text window for the member loop's own members, or recorded for a member
// decoded on a worker and shown when it is committed.
class MemberReporter {
public:
    virtual void Say(const char* text) = 0;  // one message, as one Info call shows it
    // The full-disk question (text as given); true: go on without writing.
    virtual bool ContinueAfterFailedWrite(const char* question) = 0;

protected:
    ~MemberReporter() = default;
};
MemberReporter& DirectMemberReporter();
// Formats a message (printf conventions) and hands it to the reporter.
void SayTo(MemberReporter& reporter, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The engine's decode host over an ArchiveState context: the output routine (CRC, line ends, the
// file, a full disk) and the decoders' messages through the reporter; the refill is the owner's.
class MemberHost : public DecodeHost {
public:
    MemberReporter* reporter = nullptr;
    DecodeResult WriteOutput(DecodeContext& ctx, const uint8_t* bytes, uint32_t length,
                             int choice) override;
    void DecodeMessage(DecodeContext& ctx, const char* text) override;

protected:
    ~MemberHost() = default;
};

// The output routine itself, on the output state of `a` (runningCrc, bytesDecoded, firstWrite,
// pendingCR, diskFullState, outputFile; memberFlags and memberName; the output buffer or the
// ConversionBuffer as the conversion's target): folds the bytes into the CRC, converts line ends
// when asked, writes, and asks the reporter after a failed write. The host's WriteOutput runs it
// on the decoding thread, or hands the bytes to the member's OutputWriter, which runs it on a
// state of its own.
DecodeResult RunOutputRoutine(ArchiveState& a, MemberReporter& reporter, const uint8_t* bytes,
                              uint32_t length, int choice);

// Sets the decode fields of `archive` (the decoders' context) for the current member from its local header and
// MemberInfo (sizes, flags, method, time, expected CRC, quiet; clears the bit reader and deciphering). Called by
// the member loop once the local header is read, before the password prompt and DecodeMember.
void PrepareMemberDecode();
// Whether DecodeMember has a decoder for the method (an AES member's real method included).
bool MethodDecodable(unsigned method);
// An AES member whose data are too short for its salt, verifier and authentication code.
bool EncryptedDataTooShort();
// The password check's two steps: the member's raw encryption header through the byte-taking
// step (missing bytes read as 0xFF: 12 bytes, or an AES member's salt and verifier; taken once
// per member, a later call gets the same bytes), and the check of a password against them
// (true: accepted; the member's bytes are deciphered from then on, for AES with the keys
// derived from this password).
constexpr int ENCRYPTION_HEADER_MAX = 18;
void ReadEncryptionHeader(uint8_t* header);
bool TryMemberPassword(const uint8_t* header, const char* password);
// PK_OK; PK_WARN (a full disk the user chose to go on after, fewer bytes used than stored);
// PK_ERR data error or bad CRC; PK_MEM_DECODE; PK_CREATE output not created or not written.
ErrorLevel DecodeMember();
// DecodeMember's two halves. BeginMember (the member loop, on `a` = archive): counts the member
// for the progress, creates the output file and shows the member line; false (early set) when the
// member ends there. RunMember (any thread, on a context of its own): resets the output state,
// decodes, writes, closes and stamps the file and gives the verdict, every message through the
// reporter.
// For a member in flight, BeginMember can leave the creation of the output file to its worker
// (Worker: a.outputFile stays closed) and give the member line to the caller instead of showing
// it (line not null), to be shown when the member is committed.
enum class OutputFileAt { Here, Worker };
bool BeginMember(ArchiveState& a, ErrorLevel& early, OutputFileAt at = OutputFileAt::Here,
                 std::string* line = nullptr);
ErrorLevel RunMember(ArchiveState& a, MemberReporter& reporter);
bool HasDecoder(unsigned method);
// The member line "%11s: %-22s  %s%s" of verb, name, label and tail, written into out as
// snprintf would write it (cut to size - 1 bytes and ended); the length of the whole line.
size_t FormatMemberLine(char* out, size_t size, const char* verb, const char* name,
                        const char* label, const char* tail);
int CreateOutputFile();  // 0, or 1 after the message
// CreateOutputFile for a path of the caller's: the handle, or INVALID_HANDLE_VALUE after the
// message. Main thread.
HANDLE CreateOutputFileAt(const char* path);
ErrorLevel ReportArchiveEnd(ErrorLevel result, unsigned skipped, unsigned badPasswords,
                            unsigned tested);
// SIGINT and SIGTERM end the process with 128 + the signal number, SIGSEGV with 3 after its
// message; standard output is flushed, nothing waits for a window.
[[noreturn]] void OnFatalSignal(int signal);
void InstallFatalSignalHandlers();
