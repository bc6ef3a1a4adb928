// Archive input: positioning within and across blocks (never trusting the bytes of a block that
// failed to load), the variable-field readers with names that are too long, cut short, upper
// case or volume labels, and the refill that deciphers only the encrypted member's own bytes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/zip_crypto.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "shell/console_shell.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The byte at file offset i: a pattern that tells every position of a 64 KiB file apart.
uint8_t PatternByte(size_t i) { return static_cast<uint8_t>((i * 7 + i / 251) & 0xFF); }

class ArchiveInputTest : public ::testing::Test {
protected:
    std::string folder;
    std::string path;
    std::string output;
    Bytes file;
    MemberInfo info = {};

    void SetUp() override
    {
        char name[] = "/tmp/peelbox-input-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        folder = name;
        path = folder + "/a.zip";
        ResetEngineRun();
        archive.buffer = static_cast<uint8_t*>(std::calloc(1, INPUT_BUFFER_SIZE));
        archive.outputBuffer = static_cast<uint8_t*>(std::calloc(1, OUTPUT_BUFFER_SIZE));
        archive.currentInfo = &info;
        FormSignatures();
        SetOutputCapture(&output);
    }
    void TearDown() override
    {
        SetOutputCapture(nullptr);
        ResetEngineRun();
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }

    void Open(const Bytes& content)
    {
        file = content;
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        archive.archiveName = path.data();
        archive.archiveSize = file.size();
        ASSERT_TRUE(OpenArchiveFile());
    }
    void OpenPattern(size_t size)
    {
        Bytes content(size);
        for (size_t i = 0; i < size; ++i) content[i] = PatternByte(i);
        Open(content);
    }
    int64_t Position() const { return archive.blockOffset + archive.bufferPos; }
};

TEST_F(ArchiveInputTest, PositionsAndReadsAcrossBlocks)
{
    OpenPattern(10000);
    struct Step {
        const char* name;
        int64_t offset;
        int result;
        int count;  // bytes to fetch afterwards
    };
    const Step steps[] = {
        {"start of the file", 0, 0, 10},
        {"later in the same block", 1000, 0, 100},
        {"back within the same block", 10, 0, 5},
        {"a read that crosses into the next block", 2040, 0, 20},
        {"a far block", 8192 + 3, 0, 1000},
        {"the last byte", 9999, 0, 1},
        {"back to the start", 0, 0, 2048},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.result, PositionInput(s.offset));
        std::vector<uint8_t> got(static_cast<size_t>(s.count));
        ASSERT_EQ(s.count, FetchBytes(got.data(), s.count));
        for (int i = 0; i < s.count; ++i)
            ASSERT_EQ(PatternByte(static_cast<size_t>(s.offset + i)), got[static_cast<size_t>(i)]);
        EXPECT_EQ(s.offset + s.count, Position());
    }
    // Past the end: fewer bytes, then none.
    ASSERT_EQ(0, PositionInput(9990));
    uint8_t tail[20];
    EXPECT_EQ(10, FetchBytes(tail, 20));
    EXPECT_EQ(0, FetchBytes(tail, 20));
}

// Regression: a failed positioning used to leave blockOffset naming the block it could not
// read, so the next positioning into that block handed out the bytes of the old one.
TEST_F(ArchiveInputTest, AFailedPositioningLeavesNoBlockBehind)
{
    OpenPattern(5000);
    ASSERT_EQ(0, PositionInput(100));
    EXPECT_EQ(PK_EOF, PositionInput(10000));
    EXPECT_EQ(PK_EOF, PositionInput(8200));
    uint8_t byte = 0;
    EXPECT_EQ(0, FetchBytes(&byte, 1));
    ASSERT_EQ(0, PositionInput(4097));
    ASSERT_EQ(1, FetchBytes(&byte, 1));
    EXPECT_EQ(PatternByte(4097), byte);
}

// Regression: a refill that found the end of the file reset bufferLeft to 0 after a position
// beyond the end of the last block, so going back into that block claimed bytes never read.
TEST_F(ArchiveInputTest, TakingPastTheEndKeepsTheBlockMeasured)
{
    OpenPattern(4096 + 100);
    ASSERT_EQ(0, PositionInput(4096));  // the last block: 100 bytes
    ASSERT_EQ(0, PositionInput(4500));  // same block, beyond its end
    archive.compressedLeft = 10;
    EXPECT_EQ(-1, TakeByte(archive));
    EXPECT_EQ(-1, TakeByte(archive));
    ASSERT_EQ(0, PositionInput(4100));
    std::vector<uint8_t> got(200);
    ASSERT_EQ(96, FetchBytes(got.data(), 200));
    for (int i = 0; i < 96; ++i)
        EXPECT_EQ(PatternByte(4100 + static_cast<size_t>(i)), got[static_cast<size_t>(i)]);
}

TEST_F(ArchiveInputTest, FixedRecordsCutShortAreRefused)
{
    OpenPattern(30);
    ASSERT_EQ(0, PositionInput(0));
    EXPECT_EQ(PK_EOF, LoadCentralEntry());  // 42 bytes wanted, 30 there
    ASSERT_EQ(0, PositionInput(10));
    EXPECT_EQ(PK_EOF, LoadLocalHeader());  // 26 wanted, 20 there
    ASSERT_EQ(0, PositionInput(4));
    EXPECT_EQ(0, LoadLocalHeader());  // exactly 26
}

TEST_F(ArchiveInputTest, NameFieldForms)
{
    struct Case {
        const char* name;
        std::string stored;
        uint32_t flags;
        int result;
        std::string expected;
        const char* message;
    };
    const std::string longName = std::string(2500, 'a') + std::string(2500, 'B');
    const Case cases[] = {
        {"plain name", "Dir/File.TXT", 0, 0, "Dir/File.TXT", ""},
        {"upper-case-only host: lower-cased", "DIR/FILE.TXT", MEMBER_LOWER_CASE, 0, "dir/file.txt",
         ""},
        {"code page 437 of a DOS host to UTF-8; only A to Z are folded", "\xC4\xD6Z",
         MEMBER_LOWER_CASE, 0, "\u2500\u2553z", ""},
        {"volume label with a dot after eight", "DISKNAME.123", MEMBER_VOLUME_LABEL, 0,
         "DISKNAME123", ""},
        {"volume label without that dot", "LABEL.1", MEMBER_VOLUME_LABEL, 0, "LABEL.1", ""},
        {"5000 bytes: cut to a path's 4095", longName, 0, FIELD_TRUNCATED, longName.substr(0, 4095),
         "Warning:  Filename too long -- truncating.\n[ "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes content(c.stored.begin(), c.stored.end());
        content.push_back('#');  // the byte after the name
        Open(content);
        info.flags = c.flags;
        output.clear();
        ASSERT_EQ(0, PositionInput(0));
        EXPECT_EQ(c.result, LoadVariableField(static_cast<uint32_t>(c.stored.size()), FieldName));
        // The name is complete once its header's extra field (none here) is loaded.
        EXPECT_EQ(0, LoadVariableField(0, FieldExtra));
        EXPECT_EQ(c.expected, std::string(archive.memberName));
        EXPECT_EQ(0u, output.find(c.message));
        uint8_t next = 0;
        ASSERT_EQ(1, FetchBytes(&next, 1));
        EXPECT_EQ('#', next);
        CloseArchiveFile();
    }
}

TEST_F(ArchiveInputTest, FieldsReachingPastTheEndAreRefused)
{
    struct Case {
        const char* name;
        int mode;
    };
    const Case cases[] = {
        {"name", FieldName},
        {"extra field", FieldExtra},
        {"skipped comment", FieldSkip},
        {"shown comment", FieldShowComment},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(Bytes{'a', 'b', 'c', 'd'});
        ASSERT_EQ(0, PositionInput(0));
        EXPECT_EQ(PK_EOF, LoadVariableField(10, c.mode));
        // Nothing of the missing bytes is taken from earlier contents.
        if (c.mode == FieldName) {
            EXPECT_STREQ("abcd", archive.memberName);
        }
        if (c.mode == FieldExtra) {
            EXPECT_EQ(nullptr, archive.extraField);
        }
        CloseArchiveFile();
    }
}

TEST_F(ArchiveInputTest, ShownCommentDropsCarriageReturns)
{
    std::string comment;
    for (int i = 0; i < 3000; ++i) comment += "line " + std::to_string(i) + "\r\n";
    Open(Bytes(comment.begin(), comment.end()));
    ASSERT_EQ(0, PositionInput(0));
    output.clear();
    ASSERT_EQ(0, LoadVariableField(static_cast<uint32_t>(comment.size()), FieldShowComment));
    std::string expected;
    for (char c : comment)
        if (c != '\r') expected += c;
    EXPECT_EQ(expected + "\n", output);
}

TEST_F(ArchiveInputTest, ExtraFieldIsCopied)
{
    Open(Bytes{1, 2, 3, 4, 5, 6});
    ASSERT_EQ(0, PositionInput(1));
    ASSERT_EQ(0, LoadVariableField(4, FieldExtra));
    ASSERT_NE(nullptr, archive.extraField);
    EXPECT_EQ(4u, archive.extraFieldLength);
    EXPECT_EQ(0, std::memcmp(archive.extraField, "\2\3\4\5", 4));
}

// The refill deciphers only the member's own bytes; the record after it stays readable, and
// nothing is deciphered before a password is accepted (header reading).
TEST_F(ArchiveInputTest, RefillDeciphersOnlyTheMembersBytes)
{
    const int start = 2048;              // the member's data starts a block
    const int memberBytes = 2048 + 100;  // and runs 100 bytes into the following one
    OpenPattern(6000);
    Bytes expected(file.begin() + start, file.begin() + start + memberBytes);
    CipherKeys keys;
    PrimeKeys(keys, "secret");
    DecryptInPlace(keys, expected.data(), static_cast<int64_t>(expected.size()));

    // The block before the member has been used up: its first byte comes from a refill.
    info.flags = MEMBER_ENCRYPTED;
    archive.memberFlags = MEMBER_ENCRYPTED;
    archive.deciphering = true;  // as after an accepted password
    PrimeKeys(archive.keys, "secret");
    ASSERT_EQ(0, PositionInput(0));
    archive.bufferPos = INPUT_BLOCK_SIZE;
    archive.bufferLeft = 0;
    archive.compressedLeft = memberBytes;
    for (int i = 0; i < memberBytes; ++i)
        ASSERT_EQ(expected[static_cast<size_t>(i)], TakeByte(archive)) << "at " << i;
    EXPECT_EQ(-1, TakeByte(archive));
    uint8_t after[4];
    ASSERT_EQ(4, FetchBytes(after, 4));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(PatternByte(static_cast<size_t>(start + memberBytes + i)), after[i]);

    // Before a password is accepted (the raw header is being read): raw bytes.
    archive.deciphering = false;
    ASSERT_EQ(0, PositionInput(2048));
    archive.bufferPos = INPUT_BLOCK_SIZE;
    archive.bufferLeft = 0;
    archive.compressedLeft = 10;
    EXPECT_EQ(PatternByte(4096), TakeByte(archive));
}

}  // namespace
