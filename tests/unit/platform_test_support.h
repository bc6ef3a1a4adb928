// Helpers for the platform layer's tests: a temporary folder removed afterwards, a scoped
// environment variable, a scoped current directory, and small file helpers.
#pragma once

#include "platform/win32.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <unistd.h>

namespace platform_test {

// A fresh folder under the system's temporary folder (canonical path), removed with everything
// in it when the owner goes.
struct TempFolder {
    std::string path;
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "peelbox-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        if (made != nullptr) path = std::filesystem::canonical(made).string();
    }
    ~TempFolder()
    {
        if (path.empty()) return;
        std::error_code ignored;
        // Read-only files and folders made by a test must not stop the clean-up
        for (auto& entry : std::filesystem::recursive_directory_iterator(path, ignored)) {
            std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Sets (or unsets, with nullopt) an environment variable and puts the old value back.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(const char* variable, std::optional<std::string> value) : name(variable)
    {
        if (const char* was = std::getenv(variable)) old = was;
        if (value)
            setenv(variable, value->c_str(), 1);
        else
            unsetenv(variable);
    }
    ~ScopedEnv()
    {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Changes the current directory and goes back to the old one.
// Changes the current directory through the layer, which keeps it as Win32 does.
struct ScopedCwd {
    std::string old;
    explicit ScopedCwd(const std::string& folder) : old(std::filesystem::current_path())
    {
        SetCurrentDirectoryA(folder.c_str());
    }
    ~ScopedCwd() { SetCurrentDirectoryA(old.c_str()); }
};

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace platform_test
