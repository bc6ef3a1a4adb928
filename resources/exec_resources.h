// The execution module's resources: its string table (5 the About dialog's template name, 10-13
// the shell verbs), its About dialog template and icon, the table its entry hands to the window
// layer, and the module's fixed texts.
#pragma once

#include "platform/winuser.h"

extern const ProgramResources execResources;

// Window class, and the title of the window that is also the caption of every box.
extern const char EXEC_CLASS_NAME[];
extern const char EXEC_CAPTION[];
extern const char EXEC_ICON_NAME[];

// String numbers.
constexpr UINT IDS_ABOUT_TEMPLATE = 5;
constexpr UINT IDS_VERB_VIEW = 10;
constexpr UINT IDS_VERB_OPEN = 11;
constexpr UINT IDS_VERB_PRINT = 12;
constexpr UINT IDS_VERB_EXEC = 13;
