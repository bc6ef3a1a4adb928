// Test helpers of the legacy decoders: reading generated streams from PEELBOX_FIXTURE_DIR
// "/legacy/", and a tiny ZIP walker over the archives of real old compressors, found only through
// the environment variable PEELBOX_LEGACY_FIXTURES (tests skip when it is unset or missing).
#pragma once

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace legacy_test {

inline bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& bytes)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

#ifdef PEELBOX_FIXTURE_DIR
inline std::filesystem::path GeneratedDir()
{
    return std::filesystem::path(PEELBOX_FIXTURE_DIR) / "legacy";
}

// A generated case: <name>.bin (stream), <name>.out (expected output), <name>.txt (parameters,
// one "key value" a line: method, flags, size, compressed, result, ...).
struct GeneratedCase {
    std::string name;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> expected;
    std::map<std::string, int64_t> params;

    int64_t Param(const std::string& key, int64_t fallback = 0) const
    {
        auto it = params.find(key);
        return it == params.end() ? fallback : it->second;
    }
};

inline bool LoadGenerated(const std::string& name, GeneratedCase& out)
{
    out.name = name;
    std::filesystem::path dir = GeneratedDir();
    if (!ReadWholeFile(dir / (name + ".bin"), out.stream)) return false;
    if (!ReadWholeFile(dir / (name + ".out"), out.expected)) return false;
    std::ifstream params(dir / (name + ".txt"));
    std::string key;
    int64_t value;
    out.params.clear();
    while (params >> key >> value) out.params[key] = value;
    return true;
}

// Names of the generated cases whose name starts with prefix, sorted.
inline std::vector<std::string> GeneratedNames(const std::string& prefix)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(GeneratedDir(), error)) {
        std::string file = entry.path().filename().string();
        if (entry.path().extension() == ".bin" && file.rfind(prefix, 0) == 0)
            names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#endif  // PEELBOX_FIXTURE_DIR

// The folder of real archives, or empty when PEELBOX_LEGACY_FIXTURES is unset or missing.
inline std::filesystem::path RealFixtureDir()
{
    const char* dir = std::getenv("PEELBOX_LEGACY_FIXTURES");
    if (dir == nullptr || *dir == 0 || !std::filesystem::is_directory(dir)) return {};
    return dir;
}

struct RealMember {
    std::string archive;
    std::string name;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    std::vector<uint8_t> data;  // the member's compressed bytes and what follows in the file
};

inline uint32_t Le(const std::vector<uint8_t>& b, size_t at, int width)
{
    uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | b[at + i];
    return value;
}

// Every unencrypted member of every .zip in the folder whose method is in [low, high]: walks the
// central directory, then each local header, as the engine does. Sizes and CRC come from the
// central entry (it holds them also for a member with a data descriptor).
inline std::vector<RealMember> RealMembers(int low, int high)
{
    std::vector<RealMember> members;
    std::filesystem::path dir = RealFixtureDir();
    if (dir.empty()) return members;
    std::vector<std::filesystem::path> archives;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (entry.is_regular_file() && ext == ".zip") archives.push_back(entry.path());
    }
    std::sort(archives.begin(), archives.end());
    for (const auto& path : archives) {
        std::vector<uint8_t> file;
        if (!ReadWholeFile(path, file) || file.size() < 22) continue;
        size_t end = file.size() - 22;
        while (end > 0 && !(file[end] == 'P' && file[end + 1] == 'K' && file[end + 2] == 5 &&
                            file[end + 3] == 6))
            --end;
        uint32_t entries = Le(file, end + 10, 2);
        size_t at = Le(file, end + 16, 4);
        for (uint32_t i = 0; i < entries && at + 46 <= file.size(); ++i) {
            RealMember member;
            member.archive = path.filename().string();
            member.flags = uint16_t(Le(file, at + 8, 2));
            member.method = uint16_t(Le(file, at + 10, 2));
            member.crc = Le(file, at + 16, 4);
            member.compressedSize = Le(file, at + 20, 4);
            member.uncompressedSize = Le(file, at + 24, 4);
            uint32_t nameLength = Le(file, at + 28, 2);
            uint32_t extraLength = Le(file, at + 30, 2);
            uint32_t commentLength = Le(file, at + 32, 2);
            size_t local = Le(file, at + 42, 4);
            if (at + 46 + nameLength > file.size()) break;
            member.name.assign(reinterpret_cast<const char*>(&file[at + 46]), nameLength);
            at += 46 + nameLength + extraLength + commentLength;
            if ((member.flags & 1) || member.method < low || member.method > high) continue;
            if (local + 30 > file.size()) continue;
            // The local header's flags choose the variant, as in the engine.
            member.flags = uint16_t(Le(file, local + 6, 2));
            size_t data = local + 30 + Le(file, local + 26, 2) + Le(file, local + 28, 2);
            if (data > file.size()) continue;
            member.data.assign(file.begin() + long(data), file.end());
            members.push_back(std::move(member));
        }
    }
    return members;
}

}  // namespace legacy_test

namespace legacy_test {

// Packs fields least significant bit first, as the legacy streams are read.
struct BitWriter {
    std::vector<uint8_t> bytes;
    uint64_t pending = 0;
    int count = 0;

    BitWriter& Bits(uint32_t value, int n)
    {
        pending |= uint64_t(value & ((1u << n) - 1)) << count;
        count += n;
        while (count >= 8) {
            bytes.push_back(uint8_t(pending));
            pending >>= 8;
            count -= 8;
        }
        return *this;
    }
    // A Shannon-Fano code as the decoder reads it: the complement of the code, first bit the
    // code's most significant.
    BitWriter& Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i) Bits(~code >> i & 1, 1);
        return *this;
    }
    BitWriter& Byte(uint8_t value)
    {
        assert(count == 0);
        bytes.push_back(value);
        return *this;
    }
    std::vector<uint8_t> Finish()
    {
        std::vector<uint8_t> out = bytes;
        if (count > 0) out.push_back(uint8_t(pending));
        return out;
    }
};

}  // namespace legacy_test
