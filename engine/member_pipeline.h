// The member pipeline: members decoded and written on worker threads, committed in archive order.
// The member loop keeps every decision (selection, mapping, folders, the existence check, every
// prompt); a member whose output name was free then goes in flight: a worker creates the file (in a
// folder whose names the layer knows; elsewhere the loop creates it), decodes the member with its
// own context and positioned reads of the archive, writes, stamps and closes the file, and records
// the member's messages; its line is shown when it is committed. While anything is in flight the
// loop's own messages wait in the same queue, so the text shown is, byte for byte and in order,
// that of the serial run. The loop drains the queue (waits for every member before) wherever the
// order matters: before a prompt (a password that must be asked among them), an existing output
// name, a link member, a volume label, and at the end of the archive; an encrypted member whose
// password is known goes in flight with its cipher state. While the loop waits for a worker the
// window shell keeps pumping. A member that stops the run (a full disk answered No, Abort) takes
// the members after it with it: their files and folders are removed, so the disk holds what
// the serial run leaves. PEELBOX_THREADS=1 gives the serial path (the same code, one member at a
// time); unset, the processors the process may use decide, at most 8 (16 in test mode).
#pragma once

#include "engine/engine_run.h"

#include <cstdint>

// Workers for this archive's members, or none (serial). Called at the start of the member loop;
// result is the walk's result, which drains inside the path mapping raise.
void StartMemberPipeline(ErrorLevel& result);
// True while members are in flight or the loop's messages wait behind them.
bool PipelineBusy();
// Whether the current member (archive, after BeginMember's checks would pass) may go in flight:
// its output name was free, it needs no question of its own, it is not a link, and when it is
// encrypted its password was accepted. Checked by the member loop before BeginMember;
// outputWasFree is the existence check's answer.
bool MemberMayGoInFlight(bool outputWasFree);
// BeginMember, then the member in flight. Returns -1 when it went, else the member's result
// (its output file could not be created: it ran as the serial loop runs it).
int DispatchMember();
// Commits what is done at the front of the queue without waiting. 0, or the result the member
// loop returns at once (a member stopped the run).
int CommitFinished(ErrorLevel& result);
// Waits for and commits everything in flight. 0, or the result to return at once.
int DrainPipeline(ErrorLevel& result);
// Ends the workers (after the last drain of an archive).
void StopMemberPipeline();
// Whether the existence check of an output path must wait for the members in flight: a member
// in flight has the same output name (its file may not be there yet), or the path's file would be
// made here while workers make files of their own (it could be another name of one of theirs).
bool OutputNeedsDrain(const char* path);
// The path mapping is about to look at a folder of the output path: when a member in flight has
// that name for its file, everything in flight is committed first, so that the look finds the
// file as the serial run's does. false when that drain found the run stopped by a member (see
// PipelineStoppedRun).
bool DrainBeforeFolder(const char* path);
bool PipelineStoppedRun();
// The path mapping made a folder for the member being decided (removed again if that member is
// dropped because an earlier one stopped the run).
void NoteFolderMadeForMember(const char* path);
// From the fatal-signal handler: removes the files and folders of the members in flight after
// the one being committed. Only async-signal-safe calls.
void RemoveUncommittedOutput();
// The number of workers a run with these options uses (1: serial); from PEELBOX_THREADS or the
// processors.
unsigned PipelineWorkerCount();
