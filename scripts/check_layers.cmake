# The include direction of the folders: each may include its own headers and those of the
# folders below it, never one above; only platform/ includes POSIX, Linux or X11 headers.
#   cmake -DROOT=<source folder> -P scripts/check_layers.cmake
# Fails (a message per offending line) when a file breaks the rule.
if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P check_layers.cmake")
endif()

# The folders each folder may include.
set(allowed_platform platform)
set(allowed_codecs codecs)
set(allowed_resources resources platform)
set(allowed_engine engine codecs platform)
set(allowed_shell shell engine codecs resources platform)
set(allowed_exec exec resources platform)
set(folders platform codecs resources engine shell exec)
set(system_headers "sys/|unistd\\.h|fcntl\\.h|pthread\\.h|dlfcn\\.h|dirent\\.h|signal\\.h|termios\\.h|poll\\.h|spawn\\.h|pwd\\.h|grp\\.h|linux/|X11/|fontconfig/|ft2build\\.h")

set(faults "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include")
    file(RELATIVE_PATH name ${ROOT} ${source})
    foreach(line ${includes})
      if(line MATCHES "#[ \t]*include[ \t]*\"([a-z0-9_]+)/")
        set(target ${CMAKE_MATCH_1})
        list(FIND folders ${target} known)
        list(FIND allowed_${folder} ${target} permitted)
        if(known GREATER -1 AND permitted EQUAL -1)
          string(APPEND faults "${name}: ${folder}/ may not include ${target}/: ${line}\n")
        endif()
      elseif(NOT folder STREQUAL "platform" AND line MATCHES "#[ \t]*include[ \t]*<(${system_headers})")
        string(APPEND faults "${name}: only platform/ includes system headers: ${line}\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  message(FATAL_ERROR "Layer rule broken:\n${faults}")
endif()
message(STATUS "Layers: every include points down")
