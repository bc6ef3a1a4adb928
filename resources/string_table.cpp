// The extractor's string table, sorted by number. Texts end their lines with "\n\r".
#include "resources/string_table.h"

#include <algorithm>

// Pairs message numbers with their texts and finds a text by its number. The lookup is a binary
// search over this array, so the entries must stay in ascending order of id: one put out of place
// can be missed, or can hide its neighbours. If an id appeared twice, only the first entry would
// be found. In the run from 32600 to 32632, the texts that quote an MS number carry the id 32600
// plus that number, so MS-17 is 32617.
const StringEntry peelboxStrings[] = {
    {20000, "Orvane Windows PeelBOX"},
    {20010, "PEELBOX"},
    {20100, "peelbox.hlp"},
    {20109, "winhlp32.hlp"},
    {20201, "&Abort"},
    {20412,
     "The file %s already exists.\n\r\n\rSelect an overwrite option, rename the output file or "
     "cancel processing."},
    {21031, "%s password: "},
    {21032, "Enter password: "},
    {21033, "password incorrect--reenter: "},
    {23317, "   Skipping: %-s  unable to get password\n\r"},
    {23318, "   Skipping: %-s  incorrect password\n\r"},
    {23330, "\n\r%s stored in VMS format.  Extract anyway? (y/n) "},
    {23920, "Error: Unable to allocate buffers\n\r"},
    {30001, "Could not initialize"},
    {30002, "Could not create main window"},
    {30023, "Internal Error:  Could not create window class"},
    {30025, "&Save Buffer..."},
    {30026, "E&xit"},
    {30027, "&About %s..."},
    {30028, "&File"},
    {30029, "&Help"},
    {30030,
     "Memory Allocation Error:  Unable to allocate sufficient global memory to save buffer!"},
    {30031, "Write to Disk Error:  Problem writing %Fs. Insufficient disk space?"},
    {30032, "&Edit"},
    {30034, "&Contents"},
    {30035, "&Search for Help on..."},
    {30036, "&How to Use Help"},
    {30053, "Message string exceeded buffer and was truncated."},
    {32340, "Processing terminated by user"},
    {32342, "Processing aborted!\n\r"},
    {32600, "System was out of memory, executable file was corrupt, or relocations were invalid."},
    {32601, "Undocumented Exec Error (MS-1)."},
    {32602, "File was not found."},
    {32603, "Path was not found."},
    {32604, "Undocumented Exec Error (MS-4)."},
    {32605,
     "Attempt was made to dynamically link to a task, or there was a sharing or network-protection "
     "error."},
    {32606, "Library required separate data segments for each task."},
    {32607, "Undocumented Exec Error (MS-7)."},
    {32608, "There was insufficient memory to start the application."},
    {32609, "Undocumented Exec Error (MS-9)."},
    {32610, "Windows version was incorrect."},
    {32611,
     "Executable file was invalid.  Either it was not a Windows applicaion or there was an error "
     "in the .EXE image."},
    {32612, "Application was designed for a different operating system."},
    {32613, "Application was designed for MS-DOS 4.0."},
    {32614, "Type of executable file was unknown."},
    {32615,
     "Attempt was made to load a real-mode application (developed for an earlier version of "
     "Windows)."},
    {32616,
     "Attempt was made to load a second instance of an executable file containing multiple data "
     "segments that were not marked read-only."},
    {32617, "Undocumented Exec Error (MS-17)."},
    {32618, "Undocumented Exec Error (MS-18)."},
    {32619,
     "Attempt was made to load a compressed executable file.  The file must be decompressed before "
     "it can be loaded."},
    {32620,
     "Dynamic-link library (DLL) file was invalid.  One of the DLLs required to run the "
     "application was corrupt."},
    {32621, "Application requires Microsoft Windows 32-bit extensions."},
    {32622, "Undocumented Exec Error (MS-22)."},
    {32623, "Undocumented Exec Error (MS-23)."},
    {32624, "Undocumented Exec Error (MS-24)."},
    {32625, "Undocumented Exec Error (MS-25)."},
    {32626, "Undocumented Exec Error (MS-26)."},
    {32627, "Undocumented Exec Error (MS-27)."},
    {32628, "Undocumented Exec Error (MS-28)."},
    {32629, "Undocumented Exec Error (MS-29)."},
    {32630, "Undocumented Exec Error (MS-30)."},
    {32631,
     "No association for the specified file type, or there is no association for the specified "
     "action within the file type.\n\r\n\rSee Windows Users Guide on associating file types."},
    {32632, "Undocumented Exec Error (MS-32)."},
};
// Taken from the array itself, so adding or removing an entry needs no second edit. The division
// works here because the initializer above gives the array its full size.
const size_t peelboxStringCount = sizeof(peelboxStrings) / sizeof(peelboxStrings[0]);

// Returns a pointer into the constant table, so the text lasts as long as the program and the
// caller must not free it. nullptr means there is no text for the number.
const char* FindResourceString(unsigned id)
{
    const StringEntry* end = peelboxStrings + peelboxStringCount;
    // Finds the first entry whose id is not less than the one asked for, which need not be a
    // match: 20412 lands on its own entry, but 20050 lands on 20100. The comparison takes the
    // entry first and the bare number second, the order lower_bound calls it in.
    const StringEntry* found = std::lower_bound(
        peelboxStrings, end, id, [](const StringEntry& e, unsigned key) { return e.id < key; });
    // The end test must come first: an id above the last one, such as 32633, gives end, which must
    // not be dereferenced. The id test then turns away numbers that fall in a gap. An entry with
    // an empty text counts as absent, so a non-null result has at least one character.
    if (found == end || found->id != id || found->text[0] == '\0') return nullptr;
    return found->text;
}
