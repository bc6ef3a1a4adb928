// Info and the diverter that holds messages back behind the members in flight: the diverter is
// offered the text as formatting gives it, and what it declines reaches the shell the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/shell_services.h"
#include "shell/console_shell.h"

namespace {

std::vector<std::string> offered;
bool takeOffered = false;

bool Divert(const char* text, size_t length, bool single)
{
    EXPECT_FALSE(single);
    offered.emplace_back(text, length);
    return takeOffered;
}

class InfoDiverterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        offered.clear();
        SetOutputCapture(&output);
        SetInfoDiverter(Divert);
    }
    void TearDown() override
    {
        SetInfoDiverter(nullptr);
        SetOutputCapture(nullptr);
    }
    std::string output;
};

TEST_F(InfoDiverterTest, OffersTheFormattedTextAndShowsWhatItDeclines)
{
    // Texts that need no formatting are offered as they are: they must still be what
    // formatting gives, a string's own percent signs included.
    const std::string longText(600, 'x');  // beyond the diverter's small formatting area
    struct Row {
        const char* name;
        const char* format;
        const char* argument;  // none where null
        std::string text;
    };
    const Row rows[] = {
        {"a string with percent signs", "%s", "50%s %d", "50%s %d"},
        {"no conversion", "  inflating: a.txt\n", nullptr, "  inflating: a.txt\n"},
        {"a doubled percent sign", "100%%\n", nullptr, "100%\n"},
        {"a padded conversion", "%8s|", "ab", "      ab|"},
        {"a long string", "%s", longText.c_str(), longText},
        {"a long formatted text", "<%s>", longText.c_str(), "<" + longText + ">"},
        {"an empty string", "%s", "", ""},
    };
    for (bool take : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (take ? ", taken" : ", declined"));
            takeOffered = take;
            offered.clear();
            output.clear();
            int length =
                row.argument != nullptr ? Info(row.format, row.argument) : Info(row.format);
            EXPECT_EQ(length, static_cast<int>(row.text.size()));
            ASSERT_EQ(offered.size(), 1u);
            EXPECT_EQ(offered[0], row.text);
            EXPECT_EQ(output, take ? "" : row.text);
        }
    }
}

}  // namespace
