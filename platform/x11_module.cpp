// Loading of the x11 backend module: peelbox_x11.so from the running program's own folder
// (never from a search path or the current folder), looked up once and kept for the process.
#include <string>

#include <dlfcn.h>

#include "platform/backend.h"
#include "platform/layer_internal.h"

namespace layer {

const Backend* LoadX11Backend(std::string& why)
{
    std::string program;
    if (!ProgramPath(program)) {
        why = "cannot find the program's folder for the x11 backend";
        return nullptr;
    }
    std::string module = program.substr(0, program.rfind('/') + 1) + "peelbox_x11.so";
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = dlerror();
        why = "cannot load the x11 backend (" + std::string(error != nullptr ? error : module) + ")";
        return nullptr;
    }
    using Entry = const Backend* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "PeelboxOpenX11Backend"));
    const Backend* backend = entry != nullptr ? entry() : nullptr;
    if (backend == nullptr) {
        // The module stays loaded: it may have registered exit handlers.
        why = entry != nullptr ? "cannot open the X display" : "the x11 backend module has no entry";
    }
    return backend;
}

}  // namespace layer
