// What an archive's members leave to do after the last of them is written: symbolic links
// (made last, so that no member of the archive is written through one) and the permission bits
// of folders (set last, so that a read-only folder does not block its own contents).
#pragma once

#include "engine/engine_run.h"

#include <cstdint>

// Forgets what an earlier archive left undone (the member loop calls it first).
void StartDeferredMetadata();
// A folder entry of a Unix-like host: its path (as mapped, "/" at the end allowed) and st_mode.
void DeferFolderMode(const char* path, uint32_t mode);
// A link member written as a file holding its target: the path and the CRC-32 of that target.
void DeferLink(const char* path, uint32_t crc);
// Makes the links whose targets stay inside the target folder, then sets the folder modes
// (deepest first). Returns the ErrorLevel it raises: 1 when a link was not made, else 0.
ErrorLevel FinishDeferredMetadata();
// Whether path (a folder component of a member being mapped) is a link this run made; the
// mapping refuses to write through one.
bool IsLinkMadeByRun(const char* path);
// Starts afresh for a new run (tests).
void ResetDeferredMetadata();
