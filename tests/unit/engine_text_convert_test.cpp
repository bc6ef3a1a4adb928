// The output routine: line-end conversion to CR LF across block boundaries, into the output
// buffer and into the ConversionBuffer, with the running CRC over the bytes as decoded.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "codecs/codec_io.h"
#include "codecs/crc32.h"
#include "engine/archive_state.h"
#include "engine/engine_options.h"
#include "platform/win32.h"

namespace fs = std::filesystem;

namespace {

// Runs WriteOutput against a real temporary file and compares the bytes on disk, and the running
// CRC, with what the input blocks should give. The fixture owns two buffers and lends them to the
// global archive state by pointer. Write opens the file, sets the per-member state, feeds the
// blocks in order, closes the file and reads it back. The archive and the engine options are
// shared by the whole process, so each test relies on SetUp to start from a known state.
class OutputRoutine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // TestModeOnlyKeepsTheCrc sets testOnly and does not restore it, so the options are reset
        // before each test.
        ResetEngineOptions();
        path =
            (fs::temp_directory_path() / ("peelbox_output_" + std::to_string(getpid()))).string();
        outputBuffer.assign(OUTPUT_BUFFER_SIZE, 0);
        conversionBuffer.assign(CONVERSION_BUFFER_SIZE, 0);
        // The archive only borrows these pointers: the vectors must not be resized while a test
        // runs.
        archive.outputBuffer = outputBuffer.data();
        archive.ConversionBuffer = conversionBuffer.data();
    }
    void TearDown() override
    {
        // The vectors die with the fixture, so the global state must not keep pointing into them.
        archive.outputBuffer = nullptr;
        archive.ConversionBuffer = nullptr;
        fs::remove(path);
    }

    // Feeds the blocks through WriteOutput as one member; returns what the file holds.
    std::string Write(const std::vector<std::string>& blocks, bool convert, int choice = 0)
    {
        archive.outputFile = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(archive.outputFile, INVALID_HANDLE_VALUE);
        archive.memberFlags = convert ? MEMBER_CONVERT : 0;
        // Together with the stale pendingCR below this sets a trap: if the old CR counted, a first
        // block "\nx" would lose its line end and give "x" instead of "\r\nx".
        archive.firstWrite = true;
        archive.pendingCR = true;  // left over from an earlier member: must not count
        archive.diskFullState = 0;
        archive.runningCrc = 0xFFFFFFFFu;
        for (const std::string& block : blocks) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.data());
            // With choice 1 the decoded bytes already lie in outputBuffer, so the converted text
            // needs the other buffer as its target. The block must fit in outputBuffer here; with
            // choice 0 it is read from its own string.
            if (choice == 1) {
                std::copy(block.begin(), block.end(), outputBuffer.begin());
                bytes = outputBuffer.data();
            }
            EXPECT_EQ(WriteOutput(archive, bytes, static_cast<uint32_t>(block.size()), choice),
                      DecodeResult::Ok);
        }
        CloseHandle(archive.outputFile);
        archive.outputFile = INVALID_HANDLE_VALUE;
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string path;
    std::vector<uint8_t> outputBuffer;
    std::vector<uint8_t> conversionBuffer;
};

struct ConvertCase {
    const char* name;
    std::vector<std::string> blocks;
    std::string expected;
};

TEST_F(OutputRoutine, ConvertsLineEndsAcrossBlocks)
{
    // A CR and an LF that meet across a block border are one line end: {"a\r", "\nb"} gives one
    // pair. Only the first LF is absorbed: {"\r", "\n\n"} gives two pairs.
    const ConvertCase cases[] = {
        {"lone LF becomes CR LF", {"a\nb\n"}, "a\r\nb\r\n"},
        {"CR LF stays one pair", {"a\r\nb\r\n"}, "a\r\nb\r\n"},
        {"lone CR becomes CR LF", {"a\rb\r"}, "a\r\nb\r\n"},
        {"CR LF split between blocks", {"a\r", "\nb"}, "a\r\nb"},
        {"CR at the end, then a block without LF", {"a\r", "b"}, "a\r\nb"},
        {"CR CR LF", {"\r\r\n"}, "\r\n\r\n"},
        {"LF LF after CR", {"\r\n\n"}, "\r\n\r\n"},
        {"split pair, then LF", {"\r", "\n\n"}, "\r\n\r\n"},
        {"block of a lone LF after a CR block", {"\r", "\n", "\n"}, "\r\n\r\n"},
        {"first block starting with LF is not eaten", {"\nx"}, "\r\nx"},
        {"empty block between keeps the pending CR", {"a\r", "", "\nb"}, "a\r\nb"},
        {"full window split at 32768",
         {std::string(32767, 'x') + "\r", std::string(1, '\n') + std::string(10, 'y')},
         std::string(32767, 'x') + "\r\n" + std::string(10, 'y')},
        {"window of line ends only doubles in size",
         {std::string(32768, '\n')},
         [] {
             // The largest growth there is: 32768 LFs become 65536 bytes.
             std::string s;
             for (int i = 0; i < 32768; ++i) s += "\r\n";
             return s;
         }()},
    };
    for (int choice = 0; choice <= 1; ++choice) {
        for (const ConvertCase& c : cases) {
            std::string trace(c.name);
            trace += choice ? " (ConversionBuffer)" : " (output buffer)";
            SCOPED_TRACE(trace);
            EXPECT_EQ(Write(c.blocks, true, choice), c.expected);
            // The CRC is over the bytes as decoded, before conversion.
            std::string all;
            for (const std::string& b : c.blocks) all += b;
            // Computed over the joined blocks from the same start value, so the way the input is
            // split must not change the CRC.
            uint32_t crc =
                Crc32Update(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>(all.data()), all.size());
            EXPECT_EQ(archive.runningCrc, crc);
        }
    }
}

TEST_F(OutputRoutine, LongBlockIsConvertedInPiecesThatFit)
{
    // A block longer than half the target buffer: converted in pieces, nothing overruns.
    std::string block(100000, '\n');
    std::string expected;
    for (int i = 0; i < 100000; ++i) expected += "\r\n";
    EXPECT_EQ(Write({block}, true, 0), expected);
}

TEST_F(OutputRoutine, WithoutConversionBytesPassUnchanged)
{
    EXPECT_EQ(Write({"a\r", "\nb\n"}, false), "a\r\nb\n");
}

TEST_F(OutputRoutine, TestModeOnlyKeepsTheCrc)
{
    engineOptions.testOnly = 1;
    archive.runningCrc = 0xFFFFFFFFu;
    // No file is opened in this test, so the Ok result must not depend on a usable handle.
    archive.outputFile = INVALID_HANDLE_VALUE;
    const uint8_t bytes[] = {'a', 'b', 'c'};
    EXPECT_EQ(WriteOutput(archive, bytes, 3, 0), DecodeResult::Ok);
    // runningCrc is kept without the final inversion, which is applied here to get the usual
    // CRC-32.
    EXPECT_EQ(~archive.runningCrc, 0x352441C2u);  // CRC-32 of "abc"
}

}  // namespace
