// Member decode, verify and report; the output routine; the end-of-archive report; the fatal
// signal handler.
#pragma once

#include <cstdint>

#include "engine/engine_run.h"

// Sets the decode fields of `archive` (the decoders' context) for the current member from its local header and
// MemberInfo (sizes, flags, method, time, expected CRC, quiet; clears the bit reader and deciphering). Called by
// the member loop once the local header is read, before the password prompt and DecodeMember.
void PrepareMemberDecode();
// Whether DecodeMember has a decoder for the method (an AES member's real method included).
bool MethodDecodable(unsigned method);
// An AES member whose data are too short for its salt, verifier and authentication code.
bool EncryptedDataTooShort();
// The password prompt's two steps: the member's raw encryption header through the byte-taking
// step (missing bytes read as 0xFF: 12 bytes, or an AES member's salt and verifier), and the
// check of a password against them (true: accepted; the member's bytes are deciphered from
// then on, for AES with the keys derived from this password).
constexpr int ENCRYPTION_HEADER_MAX = 18;
void ReadEncryptionHeader(uint8_t* header);
bool TryMemberPassword(const uint8_t* header, const char* password);
// PK_OK; PK_WARN (a full disk the user chose to go on after, fewer bytes used than stored);
// PK_ERR data error or bad CRC; PK_MEM_DECODE; PK_CREATE output not created or not written.
ErrorLevel DecodeMember();
int CreateOutputFile();  // 0, or 1 after the message
ErrorLevel ReportArchiveEnd(ErrorLevel result, unsigned skipped, unsigned badPasswords,
                            unsigned tested);
// SIGINT and SIGTERM end the process with 128 + the signal number, SIGSEGV with 3 after its
// message; standard output is flushed, nothing waits for a window.
[[noreturn]] void OnFatalSignal(int signal);
void InstallFatalSignalHandlers();
