// The extractor's program entry: picks the display backend, hands the program's resources to the
// window layer and runs the window shell's entry with the command-line text (the arguments as
// typed, for the "-^" echo). Standard output is flushed and the password forgotten at exit; the
// status tells of a standard output that failed.
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/shell_services.h"
#include "platform/window_layer.h"
#include "resources/window_resources.h"
#include "shell/window_shell.h"

namespace {

// The arguments as typed: joined with blanks, those holding blanks in double quotes.
std::string CommandLineText(int argc, char** argv)
{
    std::string text;
    for (int i = 1; i < argc; i++) {
        if (i > 1) text += ' ';
        bool quote = std::strpbrk(argv[i], " \t") != nullptr;
        if (quote) text += '"';
        text += argv[i];
        if (quote) text += '"';
    }
    return text;
}

void EndOfProcess()
{
    FlushOutput();
    ForgetPassword();
}

}  // namespace

int main(int argc, char** argv)
{
    std::atexit(EndOfProcess);
    layer::StartBackend(layer::ChooseBackend());
    layer::SetProgramResources(&peelboxResources);
    // Win32 quoting of the show command is not passed between programs: always the normal one.
    int status = PeelboxMain(argc, argv, CommandLineText(argc, argv).c_str(), SW_SHOWNORMAL);
    FlushOutput();
    return StatusAfterOutput(status);
}
