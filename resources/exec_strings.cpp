// The execution module's string table and its fixed texts.
#include <iterator>

#include "resources/exec_resources.h"
#include "resources/string_table.h"

const char EXEC_CLASS_NAME[] = "OVEXEC32";
const char EXEC_CAPTION[] = "Orvane Windows ZIP Exec32";
const char EXEC_ICON_NAME[] = "OVEXEC32";

namespace {

const StringEntry execStrings[] = {
    {IDS_ABOUT_TEMPLATE, "AboutDlg"}, {IDS_VERB_VIEW, "view"}, {IDS_VERB_OPEN, "open"},
    {IDS_VERB_PRINT, "print"},        {IDS_VERB_EXEC, "open"},
};

}  // namespace

// The text of entry id, or nullptr when the module's table has none.
const char* FindExecString(unsigned id)
{
    for (const StringEntry& entry : execStrings) {
        if (entry.id == id) return entry.text;
    }
    return nullptr;
}
