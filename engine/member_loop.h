// Member loop: selection in batches of 64, support checks, overwrite policy and prompts,
// passwords, and the hand-off to the execution module.
#pragma once

#include <cstdint>

#include "engine/archive_state.h"

extern MemberInfo memberInfos[BATCH_SIZE];

ErrorLevel ExtractMembers();
bool CheckMemberSupport();                  // true: keep; false: skip (message given)
int CompareWithExisting(const char* path);  // -1 no file; 0 member newer; 1 file as new
int64_t DosTimeToUnix(uint16_t date, uint16_t time);
// Builds the execution module's command line for the member's output path into out
// (size bytes); false when it does not fit.
// Every argument is quoted (QuoteArgument); an output path beginning with "-" gets "./" in front.
bool BuildHandoffCommand(char action, const char* outputPath, char* out, unsigned size);
// Clears the batch records (tests).
void ResetMemberLoop();
