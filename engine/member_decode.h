// Member decode, verify and report; the output routine; the end-of-archive report; the fatal
// signal handler.
#pragma once

int DecodeMember();      // 0 good; 1 warning; 2 data error; 5 no memory; 50 output failure
int CreateOutputFile();  // 0, or 1 after the message
int ReportArchiveEnd(int result, unsigned skipped, unsigned badPasswords, unsigned tested);
[[noreturn]] void OnFatalSignal(int signal);
void InstallFatalSignalHandlers();
