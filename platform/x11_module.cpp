// Loading of the x11 backend module: peelbox_x11.so from the running program's own folders
// (never from a search path or the current folder), looked up once and kept for the process.
#include <string>

#include <dlfcn.h>

#include "platform/backend.h"
#include "platform/layer_internal.h"

#ifndef PEELBOX_MODULE_FROM_BIN
#define PEELBOX_MODULE_FROM_BIN "../lib/peelbox"
#endif

namespace layer {

const Backend* LoadX11Backend(std::string& why)
{
    std::string program;
    if (!ProgramPath(program)) {
        why = "cannot find the program's folder for the x11 backend";
        return nullptr;
    }
    // Installed: lib/peelbox beside the program's bin/; built: the program's own folder.
    std::string folder = program.substr(0, program.rfind('/') + 1);
    std::string module = folder + PEELBOX_MODULE_FROM_BIN + "/peelbox_x11.so";
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        module = folder + "peelbox_x11.so";
        handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle == nullptr) {
        const char* error = dlerror();
        why =
            "cannot load the x11 backend (" + std::string(error != nullptr ? error : module) + ")";
        return nullptr;
    }
    using Entry = const Backend* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "PeelboxOpenX11Backend"));
    const Backend* backend = entry != nullptr ? entry() : nullptr;
    if (backend == nullptr) {
        // The module stays loaded: it may have registered exit handlers.
        why =
            entry != nullptr ? "cannot open the X display" : "the x11 backend module has no entry";
    }
    return backend;
}

}  // namespace layer
