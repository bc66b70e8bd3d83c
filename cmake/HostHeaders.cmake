# A cross build has none of Debian's header-only libraries in the target's
# sysroot. Their headers are plain standard C++, so they are used from the
# build machine: each through a folder of its own holding a link to just that
# library, so that nothing else of the build machine's include folder (its C
# library above all) reaches the Windows compiler.
function(qel_host_header_library target)
  string(MAKE_C_IDENTIFIER ${target} folder)
  set(dir ${CMAKE_BINARY_DIR}/host-headers/${folder})
  file(MAKE_DIRECTORY ${dir})
  foreach(entry ${ARGN})
    if(NOT EXISTS /usr/include/${entry})
      message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/deps.sh --windows")
    endif()
    file(CREATE_LINK /usr/include/${entry} ${dir}/${entry} SYMBOLIC)
  endforeach()
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  target_include_directories(${target} SYSTEM INTERFACE ${dir})
endfunction()
