// LocateEndRecord around block boundaries: files under 22 bytes, a signature split across two
// blocks, sizes that are a multiple of 2048, tails too short to scan, the search limit, the last
// signature winning, a record cut short by the end of the file, and a hold area that must never
// complete a signature from another file's bytes.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "engine/engine_run.h"
#include "shell/console_shell.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An end record at `at` in a file of `size` zero bytes: 3 entries, directory size and offset
// whose sum needs more than 32 bits, and the given comment length.
void PutEndRecord(Bytes& file, size_t at, uint16_t commentLength = 0)
{
    const uint8_t record[22] = {'P',
                                'K',
                                5,
                                6,
                                0,
                                0,
                                0,
                                0,
                                3,
                                0,
                                3,
                                0,
                                0x00,
                                0x00,
                                0x00,
                                0xF0,  // directory size 0xF0000000
                                0x00,
                                0x00,
                                0x00,
                                0x20,  // directory offset 0x20000000
                                static_cast<uint8_t>(commentLength & 0xFF),
                                static_cast<uint8_t>(commentLength >> 8)};
    for (size_t i = 0; i < 22 && at + i < file.size(); ++i) file[at + i] = record[i];
}

class LocateEndRecordTest : public ::testing::Test {
protected:
    std::string folder;
    std::string path;
    std::string output;

    void SetUp() override
    {
        char name[] = "/tmp/peelbox-endrecord-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(name));
        folder = name;
        path = folder + "/a.zip";
        ResetEngineRun();
        archive.buffer = static_cast<uint8_t*>(std::calloc(1, INPUT_BUFFER_SIZE));
        archive.outputBuffer = static_cast<uint8_t*>(std::calloc(1, OUTPUT_BUFFER_SIZE));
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

    // Writes the file and runs the search the way the open checks do.
    int Locate(const Bytes& file)
    {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(file.data()),
                   static_cast<std::streamsize>(file.size()));
        archive.archiveName = path.data();
        archive.archiveSize = file.size();
        if (!OpenArchiveFile()) return -1;
        int result = LocateEndRecord(std::min<int64_t>(static_cast<int64_t>(file.size()), 66000));
        CloseArchiveFile();
        return result;
    }
};

struct Case {
    const char* name;
    size_t size;
    long recordAt;  // -1: no record
    int result;
};

TEST_F(LocateEndRecordTest, FindsTheRecordAroundBlockBoundaries)
{
    const Case cases[] = {
        {"empty file", 0, -1, 2},
        {"21 bytes starting with a signature", 21, 0, 2},
        {"exactly one record", 22, 0, 0},
        {"small file, record at its end", 1000, 978, 0},
        {"small file, record in the middle", 1000, 500, 0},
        {"exactly one block", 2048, 2026, 0},
        {"one byte past a block, record crosses into it", 2049, 2027, 0},
        {"signature split 1+3 across blocks, tail 21", 2047 + 22, 2047, 0},
        {"signature split 2+2 across blocks, tail 20", 2046 + 22, 2046, 0},
        {"signature split 3+1 across blocks, tail 19", 2045 + 22, 2045, 0},
        {"split 2+2 two blocks back from the end", 4094 + 22, 4094, 0},
        {"size a multiple of 2048, record in the last block", 4096, 4074, 0},
        {"size a multiple of 2048, record at its very start", 4096, 0, 0},
        {"short tail of 18, record before it", 4096 + 18, 4096 + 18 - 22, 0},
        {"record in the tail", 6144 + 100, 6144 + 50, 0},
        {"farther back than the search limit", 70000, 0, 2},
        {"just within the search limit", 70000, 70000 - 65999, 0},
        {"a signature cut short by the end of a block-sized file", 4096, 4090, PK_EOF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file(c.size, 0);
        if (c.recordAt >= 0) PutEndRecord(file, static_cast<size_t>(c.recordAt));
        output.clear();
        ASSERT_EQ(c.result, Locate(file));
        if (c.result == 0) {
            EXPECT_EQ(c.recordAt, archive.endRecordOffset);
            EXPECT_EQ(3, archive.endRecord.totalEntries);
            EXPECT_EQ(0xF0000000u, archive.endRecord.directorySize);
            EXPECT_EQ(0x20000000u, archive.endRecord.directoryOffset);
            EXPECT_EQ(int64_t{0x110000000}, archive.expectedEndOffset);  // no 32-bit wrap
            EXPECT_EQ("", output);
        }
        if (c.result == 2) {
            EXPECT_NE(std::string::npos,
                      output.find("  End-of-central-directory signature not found."));
        }
    }
}

TEST_F(LocateEndRecordTest, TheLastSignatureWins)
{
    Bytes file(5000, 0);
    PutEndRecord(file, 100);
    PutEndRecord(file, 3000);
    ASSERT_EQ(0, Locate(file));
    EXPECT_EQ(3000, archive.endRecordOffset);
}

// A comment may hold an end-record signature: the record whose comment reaches exactly the end
// of the file is the real one, wherever the false ones stand; without such a record the last
// signature still wins (above).
TEST_F(LocateEndRecordTest, TheRecordWhoseCommentReachesTheEndWins)
{
    struct Row {
        const char* name;
        size_t size;
        size_t real;
        std::vector<size_t> falseOnes;
    };
    const Row rows[] = {
        {"false record in the comment, same block", 1000, 100, {500}},
        {"false records in later blocks", 9000, 100, {3000, 8900}},
        {"comment length straddles a block end", 4096 + 60, 4096 - 10, {4096 + 14}},
        {"false record after a short tail", 6144 + 10, 2040, {4000, 6144 - 22}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file(row.size, 'c');
        PutEndRecord(file, row.real, static_cast<uint16_t>(row.size - row.real - 22));
        for (size_t at : row.falseOnes) PutEndRecord(file, at, 7);
        ASSERT_EQ(0, Locate(file));
        EXPECT_EQ(static_cast<int64_t>(row.real), archive.endRecordOffset);
        EXPECT_EQ(row.size - row.real - 22, archive.endRecord.commentLength);
    }
}

TEST_F(LocateEndRecordTest, FindsTheRecordBehindTheLongestComment)
{
    Bytes file(100 + 22 + 65535, 'c');
    PutEndRecord(file, 100, 65535);
    ASSERT_EQ(0, Locate(file));
    EXPECT_EQ(100, archive.endRecordOffset);
    EXPECT_EQ(65535, archive.endRecord.commentLength);
    // The input stands at the comment: its first bytes come next.
    uint8_t first[4];
    ASSERT_EQ(4, FetchBytes(first, 4));
    EXPECT_EQ(Bytes(4, 'c'), Bytes(first, first + 4));
}

// Regression: a tail too short to scan was never read, so the hold area still held the first
// bytes of a block of the previous archive and could complete a signature that is not there.
TEST_F(LocateEndRecordTest, HoldAreaNeverCompletesASignatureFromStaleBytes)
{
    Bytes previous(4096, 0);
    previous[0] = 6;  // the last block scanned starts with the signature's last byte
    ASSERT_EQ(2, Locate(previous));

    Bytes file(4096 + 5, 0);
    file[4093] = 'P';
    file[4094] = 'K';
    file[4095] = 5;  // the tail begins with 0, not 6
    EXPECT_EQ(2, Locate(file));
}

TEST_F(LocateEndRecordTest, NotFoundNamesTheArchiveWhenQuiet)
{
    engineOptions.quiet = 1;
    ASSERT_EQ(2, Locate(Bytes(10, 0)));
    EXPECT_EQ(0u, output.find("[" + path + "]\n  End-of-central-directory signature not found."));
}

}  // namespace
