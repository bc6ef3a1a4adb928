// The extractor's window resources: dialog templates (progress 329, password 299, rename 302,
// about 303, overwrite 307), icons, and the table the program entry hands to the window layer.
#pragma once

#include "platform/winuser.h"

extern const ProgramResources peelboxResources;
