# Warning, sanitizer and hardening flags, applied per target.

function(mj_target_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
                                           -Wno-sign-conversion)
  if(MJ_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(MJ_SANITIZE)
  add_compile_options(-fsanitize=${MJ_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${MJ_SANITIZE})
endif()

# Hardening for builds without sanitizers (fortification and the sanitizers'
# own checks do not mix well). Each flag is probed for this compiler and
# target and kept only where it is accepted without a warning: clang ignores
# -fstack-clash-protection on aarch64, and -fcf-protection exists only on x86.
# MJ_HARDENING_FEATURES names what the hardening test then expects to find in
# the built library.
# (CheckLinkerFlag and CheckCompilerFlag would need CMake 3.18 and 3.19; the
# library builds with 3.13.)
include(CheckCCompilerFlag)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)

set(MJ_HARDENING_COMPILE_OPTIONS "")
set(MJ_HARDENING_LINK_OPTIONS "")
set(MJ_HARDENING_FEATURES fortify)

function(mj_probe_compile_flag flag feature)
  string(MAKE_C_IDENTIFIER "MJ_HAVE_${feature}" have)
  set(CMAKE_REQUIRED_FLAGS -Werror)
  check_c_compiler_flag("${flag}" ${have}_C)
  check_cxx_compiler_flag("${flag}" ${have}_CXX)
  if(${have}_C AND ${have}_CXX)
    list(APPEND MJ_HARDENING_COMPILE_OPTIONS "${flag}")
    list(APPEND MJ_HARDENING_FEATURES ${feature})
  endif()
  set(MJ_HARDENING_COMPILE_OPTIONS "${MJ_HARDENING_COMPILE_OPTIONS}" PARENT_SCOPE)
  set(MJ_HARDENING_FEATURES "${MJ_HARDENING_FEATURES}" PARENT_SCOPE)
endfunction()

# mj_linker_accepts(flag var): var is true when a program links with flag.
function(mj_linker_accepts flag var)
  set(CMAKE_REQUIRED_FLAGS "${flag}")
  # GNU ld only warns about a -z keyword it does not know.
  check_cxx_source_compiles("int main() { return 0; }" ${var}
                            FAIL_REGEX "ignored" "unrecognized" "unknown option" "not supported")
endfunction()

function(mj_probe_link_flag flag feature)
  string(MAKE_C_IDENTIFIER "MJ_HAVE_${feature}" have)
  mj_linker_accepts("${flag}" ${have})
  if(${have})
    list(APPEND MJ_HARDENING_LINK_OPTIONS "${flag}")
    list(APPEND MJ_HARDENING_FEATURES ${feature})
  endif()
  set(MJ_HARDENING_LINK_OPTIONS "${MJ_HARDENING_LINK_OPTIONS}" PARENT_SCOPE)
  set(MJ_HARDENING_FEATURES "${MJ_HARDENING_FEATURES}" PARENT_SCOPE)
endfunction()

if(NOT MJ_SANITIZE)
  mj_probe_compile_flag(-fstack-protector-strong stack-protector)
  # No binary check: the probes only show in functions with large frames.
  mj_probe_compile_flag(-fstack-clash-protection stack-clash)
  mj_probe_compile_flag(-fcf-protection cf-protection)
  mj_probe_link_flag(-Wl,-z,relro relro)
  mj_probe_link_flag(-Wl,-z,now bind-now)
  mj_probe_link_flag(-Wl,-z,noexecstack noexecstack)
  string(REPLACE ";" " " flags "${MJ_HARDENING_COMPILE_OPTIONS};${MJ_HARDENING_LINK_OPTIONS}")
  message(STATUS "Hardening flags: ${flags}")
endif()

# mj_flags_carry(out flag flags...): out is true when every one of the flag
# strings holds flag as a word of its own.
function(mj_flags_carry out flag)
  set(found TRUE)
  foreach(flags IN LISTS ARGN)
    string(FIND " ${flags} " " ${flag} " at)
    if(at EQUAL -1)
      set(found FALSE)
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A flag that the build's own flags already carry for every target (a
# distribution's CFLAGS, CXXFLAGS and LDFLAGS, as dpkg-buildflags gives them)
# is not added a second time, nor a fortification level beside theirs.
function(mj_target_hardening target)
  if(MJ_SANITIZE)
    return()
  endif()
  foreach(flag IN LISTS MJ_HARDENING_COMPILE_OPTIONS)
    mj_flags_carry(carried "${flag}" "${CMAKE_C_FLAGS}" "${CMAKE_CXX_FLAGS}")
    if(NOT carried)
      target_compile_options(${target} PRIVATE ${flag})
    endif()
  endforeach()
  if(NOT "${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS}" MATCHES "-D_FORTIFY_SOURCE")
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  endif()
  foreach(flag IN LISTS MJ_HARDENING_LINK_OPTIONS)
    mj_flags_carry(carried "${flag}" "${CMAKE_SHARED_LINKER_FLAGS}" "${CMAKE_EXE_LINKER_FLAGS}")
    if(NOT carried)
      target_link_options(${target} PRIVATE ${flag})
    endif()
  endforeach()
endfunction()
