// The platform's path limits, in bytes of the UTF-8 text: a path of PATH_LIMIT bytes and a
// component of COMPONENT_LIMIT bytes (PATH_MAX and NAME_MAX without their terminators). Every
// buffer that holds a member name, an output path, a component, the "-D" folder or a list-file
// name is sized from these.
#pragma once

constexpr int PATH_LIMIT = 4095;
constexpr int COMPONENT_LIMIT = 255;
