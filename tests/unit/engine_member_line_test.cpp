// The member line ("  inflating: name" and the like) is built by copies: it must be byte for
// byte the formatted line, cut where the area ends as the formatted one is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/member_decode.h"

namespace {

TEST(FormatMemberLine, IsTheFormattedLine)
{
    const std::string longName(400, 'n');
    struct Row {
        const char* verb;
        std::string name;
        const char* label;
        const char* tail;
    };
    const Row rows[] = {
        {"inflating", "a.txt", "", ""},
        {"Testing", "docs/notes/file_00017.txt", "", ""},
        {"extracting", "", "[text]  ", "\n"},
        {"exactly11ch", "name-of-exactly-22-chr", "[binary]", ""},
        {"longer than eleven", "name-of-exactly-23-chrs", "[empty] ", "\n"},
        {"",
         "Gr\xc3\xb6\xc3\x9f"
         "e.txt",
         "", "\n"},
        {"inflating", longName, "[text]  ", "\n"},
    };
    for (const Row& row : rows) {
        for (size_t size : {size_t{1024}, size_t{40}, size_t{13}, size_t{12}, size_t{1}}) {
            SCOPED_TRACE(row.name.substr(0, 30) + " in " + std::to_string(size));
            std::string want(size, '\x7f'), got(size, '\x7f');
            int wantLength = std::snprintf(want.data(), size, "%11s: %-22s  %s%s", row.verb,
                                           row.name.c_str(), row.label, row.tail);
            size_t gotLength =
                FormatMemberLine(got.data(), size, row.verb, row.name.c_str(), row.label, row.tail);
            EXPECT_EQ(gotLength, static_cast<size_t>(wantLength));
            EXPECT_EQ(got, want) << "the bytes of the area, the end and what lies after it";
        }
    }
}

}  // namespace
