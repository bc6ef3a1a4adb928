// Archive open and consistency checks: end record, comment, disks, offset repairs.
#pragma once

#include "engine/engine_run.h"

extern bool noEndRecordFirst;

// retry: 0 for a name from the archive argument, 1 for the ".zip" retry. Returns the archive's
// ErrorLevel.
ErrorLevel ExamineArchive(int retry);
