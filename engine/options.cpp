// Command-line options: ParseOptions reads the option arguments in front of the archive argument
// into `engineOptions` and checks their combination; ShowUsage and ShowBanner print the help.
// Owns `engineOptions`, the one options record of the run (all fields 0 at start).
#include "engine/options.h"

#include "engine/engine_options.h"
#include "engine/shell_services.h"

EngineOptions engineOptions;

namespace {

constexpr ErrorLevel USAGE_ERROR = PK_PARAM;

// The four columns of the option table: a letter on its own (normal or negated by a pending
// count), and a '+' or '-' that follows it.
enum class Column { Plain, Negated, Plus, Minus };

int32_t AtLeastZero(int32_t value) { return value < 0 ? 0 : value; }

// Counter rows ($, a, L, q): plain and '+' raise by 1, '-' lowers by 1 without a floor, the
// negated form lowers by the pending count n and stops at 0.
void ApplyCounter(int32_t& counter, Column column, int32_t n)
{
    switch (column) {
    case Column::Plain:
    case Column::Plus: counter += 1; break;
    case Column::Minus: counter -= 1; break;
    case Column::Negated: counter = AtLeastZero(counter - n); break;
    }
}

// Flag rows: plain and '+' give `on`, negated and '-' give the other value.
void ApplyFlag(int32_t& flag, Column column, int32_t on)
{
    const bool positive = column == Column::Plain || column == Column::Plus;
    flag = positive ? on : 1 - on;
}

bool IsOptionLetter(char c)
{
    switch (c) {
    case '$':
    case '^':
    case 'a':
    case 'c':
    case 'd':
    case 'D':
    case 'e':
    case 'S':
    case 'x':
    case 'f':
    case 'j':
    case 'L':
    case 'n':
    case 'N':
    case 'o':
    case 'p':
    case 'P':
    case 'q':
    case 'r':
    case 't':
    case 'u':
    case 'U':
    case 'v':
    case 'V':
    case 'z': return true;
    default: return false;
    }
}

// Applies one column of the option table to `letter`. `pending` is the pending negation count:
// it is n for the negated form, and the 'v' row's '+' column consumes it.
void ApplyOption(char letter, Column column, int32_t& pending)
{
    EngineOptions& o = engineOptions;
    const int32_t n = pending;
    switch (letter) {
    case '$': ApplyCounter(o.volumeLabels, column, n); break;
    case '^':
        ApplyFlag(o.showCommandLine, column, 1);
        displaySettings.showCommandLine = o.showCommandLine != 0;
        break;
    case 'a': ApplyCounter(o.textConvert, column, n); break;
    case 'c': ApplyFlag(o.viewAction, column, 1); break;
    case 'd': ApplyFlag(o.dropPaths, column, 0); break;
    case 'f':
        ApplyFlag(o.freshen, column, 1);
        ApplyFlag(o.newerOnly, column, 1);
        break;
    case 'j': ApplyFlag(o.dropPaths, column, 1); break;
    case 'L': ApplyCounter(o.listLevel, column, n); break;
    case 'n': ApplyFlag(o.newerOnly, column, 1); break;
    case 'N': ApplyFlag(o.neverOverwrite, column, 1); break;
    case 'o':
        ApplyCounter(o.overwrite, column, n);
        ApplyCounter(o.overwriteGiven, column, n);
        break;
    case 'p': ApplyFlag(o.printAction, column, 1); break;
    case 'P':
        switch (column) {
        case Column::Plain:
            o.quiet += 999;
            o.textConvert = 0;
            o.viewAction = 1;
            break;
        case Column::Plus:
            o.quiet += 999;
            o.textConvert = 0;
            break;
        case Column::Negated:
        case Column::Minus:
            o.quiet = AtLeastZero(o.quiet - 999);
            o.viewAction = 0;
            break;
        }
        break;
    case 'q': ApplyCounter(o.quiet, column, n); break;
    case 'r': ApplyFlag(o.runAction, column, 1); break;
    case 't': ApplyFlag(o.testOnly, column, 1); break;
    case 'u': ApplyFlag(o.underscoreSpaces, column, 1); break;
    case 'U': ApplyFlag(o.keepCase, column, 1); break;
    case 'v':
        switch (column) {
        case Column::Plain:
        case Column::Minus:
            // A first 'v' (or a '-' after it while nothing is listed) asks for the verbose layout.
            if (o.listLevel == 0) {
                o.listLevel = 2;
            } else {
                o.listLevel += column == Column::Plain ? 1 : -1;
            }
            break;
        case Column::Negated: o.listLevel = AtLeastZero(o.listLevel - n); break;
        case Column::Plus:
            o.listLevel = AtLeastZero(o.listLevel - n);
            pending = 0;
            break;
        }
        break;
    case 'V': ApplyFlag(o.keepVersions, column, 1); break;
    case 'z':
        // The only counter whose negated form has no floor.
        if (column == Column::Negated) {
            o.commentOnly -= n;
        } else {
            o.commentOnly += column == Column::Minus ? -1 : 1;
        }
        break;
    default:  // 'D', 'e', 'S', 'x': accepted, no effect of their own
        break;
    }
}

// Reads one option argument after its leading '-'. Returns false when it holds a character
// that is no option.
bool ParseOptionArgument(const char* argument)
{
    bool good = true;
    char last = 0;        // the last option letter, none at the start of every argument
    int32_t pending = 0;  // the pending negation count
    for (const char* c = argument + 1; *c != '\0'; ++c) {
        switch (*c) {
        case '.':
            // A display switch of the window shell: the rest of the argument is not ours.
            return good;
        case '-':
            pending += 1;
            if (last != 0) ApplyOption(last, Column::Minus, pending);
            break;
        case '+':
            pending -= 1;
            if (last != 0) ApplyOption(last, Column::Plus, pending);
            break;
        case '?':
        case 'H':
        case 'h':
        case 'l': break;  // help switches: the window shell acts on them
        default:
            if (!IsOptionLetter(*c)) {
                good = false;  // not named; parsing goes on
                break;
            }
            last = *c;
            if (pending != 0) {
                ApplyOption(last, Column::Negated, pending);
                pending = 0;
            } else {
                ApplyOption(last, Column::Plain, pending);
            }
            break;
        }
    }
    return good;
}

}  // namespace

ErrorLevel ParseOptions(int& argc, char**& argv)
{
    // 1. Option arguments, from the one after the program up to the first that does not begin
    // with '-'. `remaining` counts the arguments from the one looked at to the end of the line.
    bool wrong = false;
    int remaining = argc;
    char** at = argv;
    while (--remaining > 0 && (*++at)[0] == '-') {
        // 2. One option argument.
        if (!ParseOptionArgument(*at)) wrong = true;
    }
    if (remaining < 0) remaining = 0;  // an empty vector: nothing was looked at

    // 3. Combination check.
    EngineOptions& o = engineOptions;
    const bool badCombination = (o.viewAction && o.testOnly) || (o.viewAction && o.newerOnly) ||
                                (o.viewAction && o.listLevel != 0) || (o.testOnly && o.newerOnly) ||
                                (o.testOnly && o.listLevel != 0) ||
                                (o.newerOnly && o.listLevel != 0) ||
                                (o.freshen && o.neverOverwrite);
    if (badCombination) {
        Info(
            "Error:  Invalid combination of command line options,\n"
            " e.g.,  -fn or any combination of -c, -l, -p, -t, -u and -v\n");
        wrong = true;
    }

    // 4. Clamp the text conversion.
    if (o.textConvert > 2) o.textConvert = 2;

    // 5. Never-overwrite wins over overwrite.
    if (o.overwrite != 0 && o.neverOverwrite) {
        Info("Caution:  Both -n and -o options were used; ignoring -o\n");
        o.overwrite = 0;
    }

    // 6. No archive argument, or a wrong line: the usage text.
    argv = at;
    argc = remaining - 1;
    if (remaining == 0 || wrong) return ShowUsage(wrong ? 1 : 0);

    // 7. The archive argument: the vector points at it, the count holds what follows it.
    o.extracting = (o.testOnly || o.listLevel != 0) ? 0 : 1;
    return PK_OK;
}

ErrorLevel ShowBanner(int error)
{
    // 1. The banner: its format is empty, so it prints nothing (the call still lets the window
    // take one message, as every output does).
    static const char* bannerFormat = "";
    Info(bannerFormat, "2.04.97.10", "Windows 95/NT (Win32)");

    // 2. The help hint, unless the user asked for help explicitly.
    if (displaySettings.helpMode <= 1) {
        Info(
            " Use the following command line syntax for additional help:\n\n"
            "      %s -?\n      %s -h\n      %s -H\n      %s -l\n\n",
            "peelbox", "peelbox", "peelbox", "peelbox");
    }
    return error ? USAGE_ERROR : PK_OK;
}

ErrorLevel ShowUsage(int error)
{
    ShowBanner(0);

    // 1. Syntax.
    Info(
        " Command line syntax:\n"
        "\n"
        "  %s %s[-switches] [-s key] archive[.zip] [files] [-x list] [-D path]\n"
        "\n"
        " The default action is to extract [files] from the\n"
        " named archive, except those in the excluded [list].\n"
        " A target directory may be specified by [path], and\n"
        " the archive[.zip] filename may contain wildcards.\n"
        " Both [files] and [list] may specify a batch filename\n"
        " preceeded by an \"@\" character, which contains a\n"
        " list of additional filenames to be processed.\n"
        "%s%s%s",
        "peelbox", "", "", "\n", "\n");

    // 2. Actions.
    Info(
        " Action command switches:\n"
        "\n"
        "  -e    extract files to target directory [default]\n"
        "  -h    display help\n"
        "  -H    display help\n"
        "  -l    display \"About\" dialog\n"
        "  -r    run, load, open or edit extracted files\n"
        "  -t    test integrity of compressed archive and data\n"
        "  -?    display help\n"
        "  -z    display only archive comment\n"
        "  \n"
        "\n");

    // 3. Options.
    Info(
        " Option command switches:\n"
        "\n"
        "  -$    restore volume label to removable media\n"
        "  -$$   restore volume label to any media\n"
        "  -^    display module name and command line\n"
        "  -d    restore directory structure (create paths)\n"
        "  -d-   do not restore directory structure\n"
        "  -N    never overwrite existing files\n"
        "  -o    overwrite existing files without prompting\n"
        "  -o+   enable overwrite of existing files\n"
        "  -o-   prompt before overwriting existing files\n"
        "  -u    replace spaces in filenames with underlines \"_\"\n"
        "\n"
        "\n");

    // 4. Dot switches (the window shell's).
    Info(
        " Special dot switches:\n"
        "\n"
        "  -..   beep enabled\n"
        "  -.^   display module name and command line\n"
        "  -.*   display debug/technical information\n"
        "  -.!   display warnings and trivia information\n"
        "  -.c   close application on processing completion\n"
        "  -.d   display progress dialog window\n"
        "  -.fa  use ANSI system font in main window\n"
        "  -.fo  use OEM system font in main window\n"
        "  -.fs  use Windows system font in main window\n"
        "  -.h   hide application during processing\n"
        "  -.i   minimize application during processing\n"
        "  -.q   display progress dialog, but hide main window\n"
        "  -.Q   semi-quiet operation (combines -.d and -.c)\n"
        "  -.QQ  maximum quiet operation (combines -.h and -.c)\n"
        "  -.r   display normal windows during processing\n"
        "  -.t   display main window, but hide progress dialog\n"
        "  -.w   display main window\n"
        "  -.x   maximize window during processing\n"
        "  \n"
        "\n");

    // 5. Turning dot functions off.
    Info(
        " Special dot functions may be disabled by following the\n"
        " applicable dot command with a minus character, e.g.,\n"
        " \"-..-\" will turn off any beeps during processing.\n"
        "\n"
        "\n");

    // 6. Examples.
    Info(
        " Examples:\n"
        "\n"
        "     %s source -D c:\\target\n"
        "\n"
        " extract all files from zipfile source.zip to the\n"
        " destination directory named \\target on drive c:\n"
        "\n"
        "     %s source.zip -x junk.txt\n"
        "\n"
        " extract all files, except member named junk.txt,\n"
        " from zipfile source.zip\n"
        "\n"
        "     %s -o source new.txt\n"
        "\n"
        " extract the member file named new.txt without\n"
        " prompting to overwrite any existing files\n"
        "\n"
        "\n",
        "peelbox", "peelbox", "peelbox");

    return error ? USAGE_ERROR : PK_OK;
}
