// Output file time and attributes.
#pragma once

int TakeMemberAttributes();  // sets fileAttributes of the current member; 0
void FinishOutputFile();     // closes the output and stamps time and attributes
