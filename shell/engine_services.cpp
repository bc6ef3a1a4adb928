// Binds the shell's services to the engine before main runs (the shell library is linked whole,
// so this object is always part of a program that links the shell).
#include "shell/engine_services.h"

namespace {

WindowShellServices windowShellServices;

[[maybe_unused]] const bool servicesBound = (BindShellServices(windowShellServices), true);

}  // namespace
