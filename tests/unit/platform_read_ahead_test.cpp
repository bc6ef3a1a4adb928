// The read-ahead behind ReadFile on read-only regular files: every read and seek gives what the
// plain descriptor calls give (a read-write handle of the same file is never buffered and is
// the simple path here), and writes through other handles are seen at once.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/layer_internal.h"
#include "platform/win32.h"
#include "unit/platform_test_support.h"

using platform_test::TempFolder;

namespace {

// A file larger than several buffers, with bytes that tell their offset apart.
std::string Pattern(size_t size)
{
    std::string bytes(size, '\0');
    uint32_t x = 12345;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(x >> 24);
    }
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    ASSERT_EQ(done, bytes.size());
    CloseHandle(h);
}

struct Step {
    enum Kind { READ, SEEK } kind;
    int64_t amount;  // bytes to read, or the seek distance
    DWORD method;
};

// What one step gave: return value, last error on failure, bytes and the position after.
struct Outcome {
    BOOL ok;
    DWORD error;
    std::string bytes;
    int64_t position;
    bool operator==(const Outcome&) const = default;
};

Outcome Apply(HANDLE h, const Step& step)
{
    Outcome out{};
    if (step.kind == Step::READ) {
        std::string buffer(static_cast<size_t>(step.amount), '\0');
        DWORD done = 0xFFFF;
        out.ok = ReadFile(h, buffer.data(), static_cast<DWORD>(step.amount), &done, nullptr);
        buffer.resize(done);
        out.bytes = buffer;
    } else {
        LARGE_INTEGER distance, at;
        distance.QuadPart = step.amount;
        at.QuadPart = -7;
        out.ok = SetFilePointerEx(h, distance, &at, step.method);
        out.bytes = std::to_string(at.QuadPart);
    }
    out.error = out.ok ? 0 : GetLastError();
    LARGE_INTEGER zero, now;
    zero.QuadPart = 0;
    SetFilePointerEx(h, zero, &now, FILE_CURRENT);
    out.position = now.QuadPart;
    return out;
}

// Runs the steps on a buffered and on an unbuffered handle of the same file, side by side.
void Compare(const std::string& path, const std::vector<Step>& steps)
{
    HANDLE buffered =
        CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE plain = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(buffered, INVALID_HANDLE_VALUE);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        Outcome a = Apply(buffered, steps[i]);
        Outcome b = Apply(plain, steps[i]);
        EXPECT_EQ(a.ok, b.ok);
        EXPECT_EQ(a.error, b.error);
        EXPECT_EQ(a.position, b.position);
        EXPECT_TRUE(a.bytes == b.bytes)
            << "bytes differ, sizes " << a.bytes.size() << " and " << b.bytes.size();
    }
    CloseHandle(buffered);
    CloseHandle(plain);
}

TEST(ReadAhead, ReadsAndSeeksMatchThePlainCalls)
{
    TempFolder temp;
    const int64_t size = 3 * layer::READ_AHEAD_SIZE + 1000;
    WriteFileBytes(temp / "data", Pattern(static_cast<size_t>(size)));
    const int64_t R = layer::READ_AHEAD_SIZE;
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Row> rows = {
        {"sequential blocks to the end", std::vector<Step>(420, {Step::READ, 2048, 0})},
        {"reads across a buffer boundary",
         {{Step::SEEK, R - 100, FILE_BEGIN}, {Step::READ, 300, 0}, {Step::READ, 2048, 0}}},
        {"a read larger than the buffer",
         {{Step::READ, 10, 0}, {Step::READ, R + 5000, 0}, {Step::READ, 2048, 0}}},
        {"seek back inside the buffer and relative seeks",
         {{Step::READ, 5000, 0},
          {Step::SEEK, 100, FILE_BEGIN},
          {Step::READ, 2048, 0},
          {Step::SEEK, -50, FILE_CURRENT},
          {Step::READ, 60, 0},
          {Step::SEEK, 3 * R, FILE_CURRENT},
          {Step::READ, 2048, 0}}},
        {"seeks from the end, past the end and before the start",
         {{Step::READ, 4096, 0},
          {Step::SEEK, -22, FILE_END},
          {Step::READ, 2048, 0},
          {Step::SEEK, size + 10, FILE_BEGIN},
          {Step::READ, 2048, 0},
          {Step::SEEK, -1, FILE_BEGIN},
          {Step::READ, 16, 0},
          {Step::SEEK, -(size + 50), FILE_CURRENT},
          {Step::READ, 16, 0},
          {Step::SEEK, 5, 7},
          {Step::READ, 16, 0}}},
        {"zero-byte reads and the exact end of the buffer",
         {{Step::READ, 0, 0},
          {Step::READ, R, 0},
          {Step::READ, 0, 0},
          {Step::SEEK, R, FILE_BEGIN},
          {Step::READ, 1, 0}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Compare(temp / "data", row.steps);
    }
    // A long pseudo-random mix of both.
    std::mt19937 random(7);
    std::vector<Step> mixed;
    for (int i = 0; i < 3000; ++i) {
        switch (random() % 4) {
        case 0:
            mixed.push_back(
                {Step::SEEK, static_cast<int64_t>(random() % (size + 100)), FILE_BEGIN});
            break;
        case 1:
            mixed.push_back(
                {Step::SEEK, static_cast<int64_t>(random() % 9000) - 4500, FILE_CURRENT});
            break;
        default: mixed.push_back({Step::READ, static_cast<int64_t>(random() % 5000), 0}); break;
        }
    }
    SCOPED_TRACE("pseudo-random mix");
    Compare(temp / "data", mixed);
}

// Another handle writing or truncating the file: the buffered handle reads the new bytes.
TEST(ReadAhead, WritesThroughOtherHandlesAreSeen)
{
    TempFolder temp;
    const std::string path = temp / "data";
    WriteFileBytes(path, Pattern(100000));
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    char got[16];
    DWORD done = 0;
    ASSERT_TRUE(ReadFile(reader, got, 16, &done, nullptr));
    // 1. Overwrite bytes 16..31 through a read-write handle
    HANDLE writer = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = 16;
    ASSERT_TRUE(SetFilePointerEx(writer, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(WriteFile(writer, "ABCDEFGHIJKLMNOP", 16, &done, nullptr));
    CloseHandle(writer);
    ASSERT_TRUE(ReadFile(reader, got, 16, &done, nullptr));
    EXPECT_EQ(std::string(got, done), "ABCDEFGHIJKLMNOP");
    // 2. Replace the file's bytes with a shorter content: the end comes where it now is
    WriteFileBytes(path, "short");
    at.QuadPart = 0;
    ASSERT_TRUE(SetFilePointerEx(reader, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(ReadFile(reader, got, 16, &done, nullptr));
    EXPECT_EQ(std::string(got, done), "short");
    CloseHandle(reader);
}

}  // namespace
