// Display switches: which windows are visible, fonts, beeps, close on completion, help mode.
#pragma once

void ParseDisplaySwitches(int argc, char** argv);
