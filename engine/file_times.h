// Output file time and attributes.
#pragma once

int TakeMemberAttributes();  // sets fileAttributes of the current member; 0
// Closes the output and stamps time and attributes; false when the close failed (the file's
// bytes may not all have reached the file system).
bool FinishOutputFile();
