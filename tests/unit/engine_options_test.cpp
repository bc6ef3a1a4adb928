// ParseOptions: every option letter in its plain, '+', '-' and negated forms, the combination
// checks, the clamp of `a`, the -n/-o caution, the count/vector conventions; the usage texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/engine_options.h"
#include "engine/options.h"
#include "engine/shell_services.h"
#include "shell/console_shell.h"

namespace {

// Compared byte for byte with the captured window text. It is expected once for a line, however
// many option pairs clash in it.
const char* const COMBINATION_MESSAGE =
    "Error:  Invalid combination of command line options,\n"
    " e.g.,  -fn or any combination of -c, -l, -p, -t, -u and -v\n";
// A caution leaves the line usable: the rows that expect this text without an unknown letter also
// expect result 0.
const char* const CAUTION_MESSAGE = "Caution:  Both -n and -o options were used; ignoring -o\n";

// Comes in front of the usage body, or alone from ShowBanner. The tests expect it for helpMode 0
// and 1 and not for 2 and 5, where the user has already asked for help.
const char* const HINT =
    " Use the following command line syntax for additional help:\n\n"
    "      peelbox -?\n      peelbox -h\n      peelbox -H\n      peelbox -l\n\n";

// The whole text is compared, so spelling, empty lines and the lines that hold two blanks are all
// part of the expectation. A change to the program's usage text needs the same change here.
const char* const USAGE_BODY =
    " Command line syntax:\n"
    "\n"
    "  peelbox [-switches] [-s key] archive[.zip] [files] [-x list] [-D path]\n"
    "\n"
    " The default action is to extract [files] from the\n"
    " named archive, except those in the excluded [list].\n"
    " A target directory may be specified by [path], and\n"
    " the archive[.zip] filename may contain wildcards.\n"
    " Both [files] and [list] may specify a batch filename\n"
    " preceeded by an \"@\" character, which contains a\n"
    " list of additional filenames to be processed.\n"
    "\n"
    "\n"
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
    "\n"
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
    "\n"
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
    "\n"
    " Special dot functions may be disabled by following the\n"
    " applicable dot command with a minus character, e.g.,\n"
    " \"-..-\" will turn off any beeps during processing.\n"
    "\n"
    "\n"
    " Examples:\n"
    "\n"
    "     peelbox source -D c:\\target\n"
    "\n"
    " extract all files from zipfile source.zip to the\n"
    " destination directory named \\target on drive c:\n"
    "\n"
    "     peelbox source.zip -x junk.txt\n"
    "\n"
    " extract all files, except member named junk.txt,\n"
    " from zipfile source.zip\n"
    "\n"
    "     peelbox -o source new.txt\n"
    "\n"
    " extract the member file named new.txt without\n"
    " prompting to overwrite any existing files\n"
    "\n"
    "\n";

// One call of ParseOptions on a fresh options record, with the text window captured.
struct Parse {
    // Owns the characters that the pointers in `vector` refer to. It must not be changed once
    // those pointers are taken, since a reallocation would leave them dangling.
    std::vector<std::string> storage;
    // The argument vector in the form main gets it: writable strings with a null pointer after the
    // last one.
    std::vector<char*> vector;
    int result = 0;
    int argc = 0;
    // Tells how far the parser moved argv: 2 for "peelbox -q a.zip", where it stops at the
    // archive.
    int at = 0;  // index of the element argv points at on return
    std::string output;

    // The constructor does the whole call. The options themselves stay in the globals
    // engineOptions and displaySettings, so a test must read them before it builds the next Parse,
    // which resets both.
    explicit Parse(std::vector<std::string> args, int helpMode = 0) : storage(std::move(args))
    {
        // Options are counters as well as flags, so a value left by an earlier row would add to
        // this one: "-q" after "-q" would give 2 instead of 1.
        ResetEngineOptions();
        displaySettings = DisplaySettings{};
        displaySettings.helpMode = helpMode;
        for (std::string& s : storage) vector.push_back(s.data());
        // Added after the loop and not counted: argc is taken from storage, which has no such
        // element.
        vector.push_back(nullptr);
        // The capture holds the address of this object's own string. It is taken off again right
        // after the call, so that later output does not go to a Parse that no longer exists.
        SetOutputCapture(&output);
        argc = static_cast<int>(storage.size());
        char** argv = vector.data();
        // Both argc and argv are changed by the call, so they must be variables here: argc becomes
        // the number of names left after the archive and argv moves forward to the archive.
        result = ParseOptions(argc, argv);
        SetOutputCapture(nullptr);
        at = static_cast<int>(argv - vector.data());
    }
};

// Compares field by field and adds the field's name, so a failing row shows which option is wrong.
// A field added to EngineOptions goes unchecked until it gets a line here.
void ExpectOptions(const EngineOptions& want, const EngineOptions& got)
{
    EXPECT_EQ(want.volumeLabels, got.volumeLabels) << "volumeLabels";
    EXPECT_EQ(want.showCommandLine, got.showCommandLine) << "showCommandLine";
    EXPECT_EQ(want.textConvert, got.textConvert) << "textConvert";
    EXPECT_EQ(want.viewAction, got.viewAction) << "viewAction";
    EXPECT_EQ(want.dropPaths, got.dropPaths) << "dropPaths";
    EXPECT_EQ(want.freshen, got.freshen) << "freshen";
    EXPECT_EQ(want.listLevel, got.listLevel) << "listLevel";
    EXPECT_EQ(want.newerOnly, got.newerOnly) << "newerOnly";
    EXPECT_EQ(want.neverOverwrite, got.neverOverwrite) << "neverOverwrite";
    EXPECT_EQ(want.overwrite, got.overwrite) << "overwrite";
    EXPECT_EQ(want.overwriteGiven, got.overwriteGiven) << "overwriteGiven";
    EXPECT_EQ(want.printAction, got.printAction) << "printAction";
    EXPECT_EQ(want.quiet, got.quiet) << "quiet";
    EXPECT_EQ(want.runAction, got.runAction) << "runAction";
    EXPECT_EQ(want.testOnly, got.testOnly) << "testOnly";
    EXPECT_EQ(want.underscoreSpaces, got.underscoreSpaces) << "underscoreSpaces";
    EXPECT_EQ(want.keepCase, got.keepCase) << "keepCase";
    EXPECT_EQ(want.keepVersions, got.keepVersions) << "keepVersions";
    EXPECT_EQ(want.commentOnly, got.commentOnly) << "commentOnly";
    EXPECT_EQ(want.extracting, got.extracting) << "extracting";
}

// One row of the letter table. The program name and the archive are added by the test loop, so a
// row holds just what stands between them.
struct LetterCase {
    const char* name;
    // The split into arguments matters, because a pending negation ends with its argument: "-q-q"
    // gives quiet 0, but "-q-" followed by "-q" gives 1.
    std::vector<std::string> options;  // option arguments in front of "a.zip"
    // Names just the fields that differ from the defaults; the others are compared too, so a
    // letter that also touches a foreign option fails its row. `extracting` is 1 where neither
    // testOnly nor listLevel is set; a negative listLevel counts as set, while commentOnly has no
    // influence.
    EngineOptions want;                // `extracting` included
};

// Accepted lines: each option form on its own, followed by an archive argument.
TEST(ParseOptionsTest, LettersAndTheirColumns)
{
    // A sign after a letter acts on that letter at once and also changes a pending count that the
    // next letter uses up. For "-$$$-$": three letters give 3, the minus takes one back to 2, and
    // the last letter subtracts the pending 1, leaving 1. Trailing minuses have no floor ("-q--"
    // gives -1), whereas a negated counter stops at 0 ("--q"), except z. A plus repeats the
    // letter: counters rise again ("-q+" gives 2), flags stay 1. For v, plain from 0 gives 2 and
    // from there adds 1, so "-vv" is 3.
    const LetterCase cases[] = {
        {"nothing", {}, {.extracting = 1}},
        {"lone dash", {"-"}, {.extracting = 1}},
        // $ counter
        {"$ plain", {"-$"}, {.volumeLabels = 1, .extracting = 1}},
        {"$ twice", {"-$$"}, {.volumeLabels = 2, .extracting = 1}},
        {"$ plus", {"-$+"}, {.volumeLabels = 2, .extracting = 1}},
        {"$ minus", {"-$-"}, {.volumeLabels = 0, .extracting = 1}},
        {"$ minus twice goes below 0", {"-$--"}, {.volumeLabels = -1, .extracting = 1}},
        {"$ negated stops at 0", {"--$"}, {.volumeLabels = 0, .extracting = 1}},
        {"$ negated by pending count", {"-$$$-$"}, {.volumeLabels = 1, .extracting = 1}},
        {"$ negated by a plus raises", {"-+$"}, {.volumeLabels = 1, .extracting = 1}},
        // ^ flag
        {"^ plain", {"-^"}, {.showCommandLine = 1, .extracting = 1}},
        {"^ plus", {"-^+"}, {.showCommandLine = 1, .extracting = 1}},
        {"^ minus", {"-^-"}, {.showCommandLine = 0, .extracting = 1}},
        {"^ negated", {"--^"}, {.showCommandLine = 0, .extracting = 1}},
        // a counter, clamped to 2 at the end only
        {"a once", {"-a"}, {.textConvert = 1, .extracting = 1}},
        {"a twice", {"-aa"}, {.textConvert = 2, .extracting = 1}},
        {"a three times clamped", {"-aaa"}, {.textConvert = 2, .extracting = 1}},
        {"a in separate arguments clamped",
         {"-a", "-a", "-a"},
         {.textConvert = 2, .extracting = 1}},
        {"a plus", {"-a+"}, {.textConvert = 2, .extracting = 1}},
        {"a minus", {"-a-"}, {.textConvert = 0, .extracting = 1}},
        {"a below 0 is not clamped", {"-a--"}, {.textConvert = -1, .extracting = 1}},
        {"a negated", {"--a"}, {.textConvert = 0, .extracting = 1}},
        // c flag
        {"c plain", {"-c"}, {.viewAction = 1, .extracting = 1}},
        {"c plus", {"-c+"}, {.viewAction = 1, .extracting = 1}},
        {"c minus", {"-c-"}, {.viewAction = 0, .extracting = 1}},
        {"c negated", {"--c"}, {.viewAction = 0, .extracting = 1}},
        // d and j share dropPaths, d the other way round
        {"d plain restores paths", {"-jd"}, {.dropPaths = 0, .extracting = 1}},
        {"d plus", {"-jd+"}, {.dropPaths = 0, .extracting = 1}},
        {"d minus drops paths", {"-d-"}, {.dropPaths = 1, .extracting = 1}},
        {"d negated drops paths", {"--d"}, {.dropPaths = 1, .extracting = 1}},
        {"j plain", {"-j"}, {.dropPaths = 1, .extracting = 1}},
        {"j plus", {"-j+"}, {.dropPaths = 1, .extracting = 1}},
        {"j minus", {"-j-"}, {.dropPaths = 0, .extracting = 1}},
        {"j negated", {"-d", "--j"}, {.dropPaths = 0, .extracting = 1}},
        // D, e, S, x: no effect, but they take a following '-' as the last letter
        {"D e S x accepted", {"-DeSx+-"}, {.extracting = 1}},
        {"S minus leaves a pending negation", {"-qS-q"}, {.quiet = 0, .extracting = 1}},
        // f sets freshen and newerOnly
        {"f plain", {"-f"}, {.freshen = 1, .newerOnly = 1, .extracting = 1}},
        {"f plus", {"-f+"}, {.freshen = 1, .newerOnly = 1, .extracting = 1}},
        {"f minus", {"-f-"}, {.freshen = 0, .newerOnly = 0, .extracting = 1}},
        {"f negated", {"--f"}, {.freshen = 0, .newerOnly = 0, .extracting = 1}},
        {"f with n accepted", {"-fn"}, {.freshen = 1, .newerOnly = 1, .extracting = 1}},
        // L counter
        {"L plain lists", {"-L"}, {.listLevel = 1}},
        {"L twice", {"-LL"}, {.listLevel = 2}},
        {"L plus", {"-L+"}, {.listLevel = 2}},
        {"L minus", {"-L-"}, {.listLevel = 0, .extracting = 1}},
        {"L below 0 still lists", {"-L--"}, {.listLevel = -1}},
        {"L negated", {"--L"}, {.listLevel = 0, .extracting = 1}},
        // n, N flags
        {"n plain", {"-n"}, {.newerOnly = 1, .extracting = 1}},
        {"n plus", {"-n+"}, {.newerOnly = 1, .extracting = 1}},
        {"n minus", {"-n-"}, {.newerOnly = 0, .extracting = 1}},
        {"n negated", {"--n"}, {.newerOnly = 0, .extracting = 1}},
        {"N plain", {"-N"}, {.neverOverwrite = 1, .extracting = 1}},
        {"N plus", {"-N+"}, {.neverOverwrite = 1, .extracting = 1}},
        {"N minus", {"-N-"}, {.neverOverwrite = 0, .extracting = 1}},
        {"N negated", {"--N"}, {.neverOverwrite = 0, .extracting = 1}},
        // o raises both counters
        {"o plain", {"-o"}, {.overwrite = 1, .overwriteGiven = 1, .extracting = 1}},
        {"o twice", {"-oo"}, {.overwrite = 2, .overwriteGiven = 2, .extracting = 1}},
        {"o plus", {"-o+"}, {.overwrite = 2, .overwriteGiven = 2, .extracting = 1}},
        {"o minus", {"-o-"}, {.overwrite = 0, .overwriteGiven = 0, .extracting = 1}},
        {"o below 0", {"-o--"}, {.overwrite = -1, .overwriteGiven = -1, .extracting = 1}},
        {"o negated", {"--o"}, {.overwrite = 0, .overwriteGiven = 0, .extracting = 1}},
        {"o negated by pending count",
         {"-ooo-o"},
         {.overwrite = 1, .overwriteGiven = 1, .extracting = 1}},
        // p, r flags
        {"p plain", {"-p"}, {.printAction = 1, .extracting = 1}},
        {"p plus", {"-p+"}, {.printAction = 1, .extracting = 1}},
        {"p minus", {"-p-"}, {.printAction = 0, .extracting = 1}},
        {"p negated", {"--p"}, {.printAction = 0, .extracting = 1}},
        {"r plain", {"-r"}, {.runAction = 1, .extracting = 1}},
        {"r plus", {"-r+"}, {.runAction = 1, .extracting = 1}},
        {"r minus", {"-r-"}, {.runAction = 0, .extracting = 1}},
        {"r negated", {"--r"}, {.runAction = 0, .extracting = 1}},
        // P: quiet by 999 and the view action
        {"P plain", {"-aP"}, {.textConvert = 0, .viewAction = 1, .quiet = 999, .extracting = 1}},
        {"P plus keeps the view action as it was",
         {"-P+"},
         {.viewAction = 1, .quiet = 1998, .extracting = 1}},
        {"P plus alone clears text conversion",
         {"-aa", "-cP-P+"},
         {.textConvert = 0, .viewAction = 0, .quiet = 999, .extracting = 1}},
        {"P minus", {"-qP-"}, {.viewAction = 0, .quiet = 1, .extracting = 1}},
        {"P minus stops at 0", {"-P--"}, {.viewAction = 0, .quiet = 0, .extracting = 1}},
        {"P negated", {"-qq", "-c", "--P"}, {.viewAction = 0, .quiet = 0, .extracting = 1}},
        // q counter; a trailing '-' after q undoes it (the option table holds)
        {"q once", {"-q"}, {.quiet = 1, .extracting = 1}},
        {"q twice", {"-qq"}, {.quiet = 2, .extracting = 1}},
        {"q plus", {"-q+"}, {.quiet = 2, .extracting = 1}},
        {"q trailing minus cancels it", {"-q-"}, {.quiet = 0, .extracting = 1}},
        {"q twice then trailing minus", {"-qq-"}, {.quiet = 1, .extracting = 1}},
        {"q later argument with trailing minus", {"-qq", "-q-"}, {.quiet = 2, .extracting = 1}},
        {"q below 0", {"-q--"}, {.quiet = -1, .extracting = 1}},
        {"q negated", {"--q"}, {.quiet = 0, .extracting = 1}},
        {"q minus then q is negated", {"-q-q"}, {.quiet = 0, .extracting = 1}},
        {"q pending count from two minuses", {"-qqqq--q"}, {.quiet = 0, .extracting = 1}},
        {"pending negation ends with its argument", {"-q-", "-q"}, {.quiet = 1, .extracting = 1}},
        // t, u, U, V flags
        {"t plain", {"-t"}, {.testOnly = 1}},
        {"t plus", {"-t+"}, {.testOnly = 1}},
        {"t minus", {"-t-"}, {.testOnly = 0, .extracting = 1}},
        {"t negated", {"--t"}, {.testOnly = 0, .extracting = 1}},
        {"u plain", {"-u"}, {.underscoreSpaces = 1, .extracting = 1}},
        {"u plus", {"-u+"}, {.underscoreSpaces = 1, .extracting = 1}},
        {"u minus", {"-u-"}, {.underscoreSpaces = 0, .extracting = 1}},
        {"u negated", {"--u"}, {.underscoreSpaces = 0, .extracting = 1}},
        {"U plain", {"-U"}, {.keepCase = 1, .extracting = 1}},
        {"U plus", {"-U+"}, {.keepCase = 1, .extracting = 1}},
        {"U minus", {"-U-"}, {.keepCase = 0, .extracting = 1}},
        {"U negated", {"--U"}, {.keepCase = 0, .extracting = 1}},
        {"V plain", {"-V"}, {.keepVersions = 1, .extracting = 1}},
        {"V plus", {"-V+"}, {.keepVersions = 1, .extracting = 1}},
        {"V minus", {"-V-"}, {.keepVersions = 0, .extracting = 1}},
        {"V negated", {"--V"}, {.keepVersions = 0, .extracting = 1}},
        // v: verbose from 0, the '+' column consumes the pending count
        {"v from 0 is verbose", {"-v"}, {.listLevel = 2}},
        {"v twice", {"-vv"}, {.listLevel = 3}},
        {"v after L", {"-Lv"}, {.listLevel = 2}},
        {"v minus", {"-v-"}, {.listLevel = 1}},
        {"v minus at 0 is verbose", {"-v---"}, {.listLevel = 2}},
        {"v minus twice back to 0", {"-v--"}, {.listLevel = 0, .extracting = 1}},
        {"v plus raises by the count", {"-v+"}, {.listLevel = 3}},
        {"v plus resets the count", {"-v+v"}, {.listLevel = 4}},
        {"v negated", {"-vv", "--v"}, {.listLevel = 2}},
        {"v negated stops at 0", {"--v"}, {.listLevel = 0, .extracting = 1}},
        {"v negated by a plus", {"-+v"}, {.listLevel = 1}},
        // z counter, negated without a floor
        {"z plain", {"-z"}, {.commentOnly = 1, .extracting = 1}},
        {"z plus", {"-z+"}, {.commentOnly = 2, .extracting = 1}},
        {"z minus", {"-z-"}, {.commentOnly = 0, .extracting = 1}},
        {"z negated goes below 0", {"--z"}, {.commentOnly = -1, .extracting = 1}},
        // skipped and ignored characters
        {"display switch skipped", {"-.x", "-.QQ", "-..-"}, {.extracting = 1}},
        {"dot skips the rest of the argument", {"-q.q"}, {.quiet = 1, .extracting = 1}},
        {"help letters keep the last letter", {"-q?Hhl-"}, {.quiet = 0, .extracting = 1}},
        {"font switch forms are letters here",
         {"-qa"},
         {.textConvert = 1, .quiet = 1, .extracting = 1}},
    };
    // Each row is checked for its options and for the conventions of a good line: no text, no
    // error and argv left at the archive.
    for (const LetterCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Element 0 is the program name, which the parser passes over as main's argv has it.
        std::vector<std::string> args = {"peelbox"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Without an archive the parser would report a count of -1 and print the usage text, and
        // the checks on output and argc below would fail.
        args.push_back("a.zip");
        Parse parse(args);
        EXPECT_EQ(0, parse.result);
        EXPECT_EQ("", parse.output);
        // No names follow the archive, so none are left to count.
        EXPECT_EQ(0, parse.argc);
        // The archive is the last element: with one option argument there are three elements and
        // argv must point at index 2.
        EXPECT_EQ(static_cast<int>(args.size()) - 1, parse.at);
        ExpectOptions(c.want, engineOptions);
    }
}

TEST(ParseOptionsTest, CaretAlsoSetsTheDisplaySetting)
{
    // The caret is stored in two places, engineOptions and displaySettings; this test looks at the
    // second one. The check has to come before the next Parse, whose constructor clears the
    // setting.
    Parse on({"peelbox", "-^", "a.zip"});
    EXPECT_TRUE(displaySettings.showCommandLine);
    // The caret first sets the flag and the trailing minus must clear it again in both places; a
    // parser that undid just the engine's option would fail here.
    Parse off({"peelbox", "-^-", "a.zip"});
    EXPECT_FALSE(displaySettings.showCommandLine);
}

// One whole command line with all that a caller sees of it: the return value, the moved argc and
// argv, and the text printed.
struct LineCase {
    const char* name;
    std::vector<std::string> args;
    // 10 for an unknown letter or a clash of options. A line that merely lacks its archive gives
    // 0, although the usage text is shown.
    int result;
    // Names after the archive: "a.zip m1 m2" gives 2, the archive alone 0. With no archive at all
    // it is -1, which keeps that case apart from an archive without names. An empty string still
    // counts as an archive.
    int argc;          // count on return
    // The archive's index, or the last element's when there is no archive: "peelbox -q -o" ends at
    // 2 and the program name alone at 0.
    int at;            // index argv points at on return
    bool combination;  // the combination message is printed (once)
    bool caution;      // the -n/-o caution is printed
    // Expected whenever the result is 10 or the archive is missing. The hint is included because
    // these calls run with helpMode 0.
    bool usage;        // the usage text with the hint follows
};

TEST(ParseOptionsTest, WrongLinesAndConventions)
{
    // c, t, newerOnly and a listLevel other than 0 exclude one another, and f excludes N. The
    // values at the end of the line decide: "-cL--" leaves listLevel at -1 and still clashes, and
    // "-fv" clashes through the newerOnly that f sets. The caution likewise needs both final
    // values to be nonzero. "-o-- -N" has -1 and 1 and cautions, while in "-o--N" the two pending
    // minuses negate the N, so nothing is printed.
    const LineCase cases[] = {
        {"archive and names", {"peelbox", "-q", "a.zip", "m1", "m2"}, 0, 2, 2, false, false, false},
        {"names after the archive are not parsed",
         {"peelbox", "a.zip", "-s", "-x"},
         0,
         2,
         1,
         false,
         false,
         false},
        {"empty archive argument", {"peelbox", "", "m"}, 0, 1, 1, false, false, false},
        {"program alone", {"peelbox"}, 0, -1, 0, false, false, true},
        {"options without archive", {"peelbox", "-q", "-o"}, 0, -1, 2, false, false, true},
        {"unknown letter s", {"peelbox", "-s", "a.zip", "b"}, 10, 1, 2, false, false, true},
        {"unknown letter without archive", {"peelbox", "-s"}, 10, -1, 1, false, false, true},
        {"c with t", {"peelbox", "-ct", "a.zip"}, 10, 0, 2, true, false, true},
        {"c with n", {"peelbox", "-c", "-n", "a.zip"}, 10, 0, 3, true, false, true},
        {"c with v", {"peelbox", "-cv", "a.zip"}, 10, 0, 2, true, false, true},
        {"c with L", {"peelbox", "-cL", "a.zip"}, 10, 0, 2, true, false, true},
        {"c with negative listLevel", {"peelbox", "-cL--", "a.zip"}, 10, 0, 2, true, false, true},
        {"t with n", {"peelbox", "-tn", "a.zip"}, 10, 0, 2, true, false, true},
        {"t with v", {"peelbox", "-tv", "a.zip"}, 10, 0, 2, true, false, true},
        {"n with v", {"peelbox", "-nv", "a.zip"}, 10, 0, 2, true, false, true},
        {"f with v (f sets newerOnly)", {"peelbox", "-fv", "a.zip"}, 10, 0, 2, true, false, true},
        {"f with N", {"peelbox", "-fN", "a.zip"}, 10, 0, 2, true, false, true},
        {"several pairs, one message", {"peelbox", "-ctnv", "a.zip"}, 10, 0, 2, true, false, true},
        {"unknown letter and a pair",
         {"peelbox", "-s", "-ct", "a.zip"},
         10,
         0,
         3,
         true,
         false,
         true},
        {"pair without archive", {"peelbox", "-ct"}, 10, -1, 1, true, false, true},
        {"p u r are no pair", {"peelbox", "-pur", "a.zip"}, 0, 0, 2, false, false, false},
        {"N with o cautions", {"peelbox", "-No", "a.zip"}, 0, 0, 2, false, true, false},
        {"o with N cautions", {"peelbox", "-o", "-N", "a.zip"}, 0, 0, 3, false, true, false},
        {"o undone is no caution", {"peelbox", "-o-N", "a.zip"}, 0, 0, 2, false, false, false},
        {"negative overwrite cautions",
         {"peelbox", "-o--", "-N", "a.zip"},
         0,
         0,
         3,
         false,
         true,
         false},
        {"pending count negates the N",
         {"peelbox", "-o--N", "a.zip"},
         0,
         0,
         2,
         false,
         false,
         false},
        {"caution and unknown letter", {"peelbox", "-Nos", "a.zip"}, 10, 0, 2, false, true, true},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parse parse(c.args);
        EXPECT_EQ(c.result, parse.result);
        EXPECT_EQ(c.argc, parse.argc);
        EXPECT_EQ(c.at, parse.at);
        // Starts empty, so a row with no message flag also demands that nothing was printed.
        std::string want;
        if (c.combination) want += COMBINATION_MESSAGE;
        if (c.caution) want += CAUTION_MESSAGE;
        // The usage text comes last, after any message about the options. HINT is made a
        // std::string first because two character pointers cannot be joined with a plus.
        if (c.usage) want += std::string(HINT) + USAGE_BODY;
        EXPECT_EQ(want, parse.output);
    }
}

// An unknown letter is remembered as an error but does not end the parsing, neither within its
// argument nor for those that follow.
TEST(ParseOptionsTest, WrongLineIsParsedToTheEnd)
{
    // The q stands behind the unknown s in the same argument and the o in the next one, so both
    // counters reach 1 only if parsing goes on past the error. The x has no effect.
    Parse parse({"peelbox", "-sq", "-o", "-x", "a.zip"});
    EXPECT_EQ(10, parse.result);
    EXPECT_EQ(1, engineOptions.quiet);
    EXPECT_EQ(1, engineOptions.overwrite);
    EXPECT_EQ(0, engineOptions.extracting);  // decided only for a usable line
}

// When -n style protection and overwriting meet, N wins: the caution sets overwrite back to 0 but
// leaves overwriteGiven, from which it can still be seen that -o was on the line.
TEST(ParseOptionsTest, CautionKeepsOverwriteGiven)
{
    Parse parse({"peelbox", "-oN", "a.zip"});
    EXPECT_EQ(0, engineOptions.overwrite);
    EXPECT_EQ(1, engineOptions.overwriteGiven);
    EXPECT_EQ(1, engineOptions.neverOverwrite);
}

// One direct call of ShowUsage or ShowBanner, without ParseOptions, so that the help mode and the
// error flag can be varied separately.
struct UsageCase {
    const char* name;
    bool fullUsage;  // ShowUsage, else ShowBanner
    // Set in displaySettings before the call. By the rows' labels, 0 is a call from the engine, 1
    // a start without arguments, 2 the -? switch and 5 the -l switch.
    int helpMode;
    // Handed to the function and affects the return value, not the text: 0 returns 0 and 1 returns
    // 10, with the same output in both cases.
    int error;
    int result;
    // Depends on helpMode alone and is the same for the banner and the full usage.
    bool hint;
    bool body;
};

TEST(UsageTest, TextsByHelpMode)
{
    // The banner rows and the usage rows differ in the body: ShowBanner prints the hint at most,
    // so with helpMode 2 it must print nothing at all.
    const UsageCase cases[] = {
        {"banner, no arguments", false, 1, 0, 0, true, false},
        {"banner from the engine", false, 0, 0, 0, true, false},
        {"banner with a help switch has no hint", false, 2, 0, 0, false, false},
        {"banner error flag", false, 1, 1, 10, true, false},
        {"usage from the engine", true, 0, 0, 0, true, true},
        {"usage error flag", true, 0, 1, 10, true, true},
        {"usage for -?", true, 2, 0, 0, false, true},
        {"usage for -l", true, 5, 0, 0, false, true},
    };
    for (const UsageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row from the defaults, so that helpMode is the one setting that differs
        // between rows.
        displaySettings = DisplaySettings{};
        displaySettings.helpMode = c.helpMode;
        std::string output;
        SetOutputCapture(&output);
        const int result = c.fullUsage ? ShowUsage(c.error) : ShowBanner(c.error);
        // The capture points at this row's local string and must be off before the string goes out
        // of scope at the end of the loop body.
        SetOutputCapture(nullptr);
        EXPECT_EQ(c.result, result);
        std::string want;
        if (c.hint) want += HINT;
        if (c.body) want += USAGE_BODY;
        EXPECT_EQ(want, output);
    }
    // The last row leaves helpMode at 5, which would take the hint away from any later test that
    // relies on the defaults.
    displaySettings = DisplaySettings{};
}

}  // namespace
