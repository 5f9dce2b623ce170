# Compiler settings shared by every tree and helpers for deliverable names.

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(VX_ARCH_BITS 64)
else()
  set(VX_ARCH_BITS 32)
endif()

# Googletest must not see our warning flags; they are applied after it.
macro(vx_apply_compile_options)
  add_compile_options(-ffp-contract=off -Wall -Wextra -Wpedantic -Werror)
  if(WIN32)
    add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0601 WINVER=0x0601)
    if(VX_ARCH_BITS EQUAL 32)
      add_compile_options(-msse2 -mfpmath=sse)
    endif()
    add_link_options(-static -static-libgcc -static-libstdc++)
  endif()
  if(VX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
  endif()
  if(VX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
  endif()
endmacro()

# vx_deliverable(<target> <name64> [<name32>]): the file name a deliverable
# ships under in each build. A deliverable without a 32-bit name is x64 only
# and is not built in the x86 tree (the caller checks VX_ARCH_BITS).
function(vx_deliverable target name64)
  if(VX_ARCH_BITS EQUAL 64)
    set(name ${name64})
  else()
    set(name ${ARGV2})
  endif()
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "")
  set_property(GLOBAL APPEND PROPERTY VX_DELIVERABLES ${target})
  if(VX_ARCH_BITS EQUAL 32 AND WIN32)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      # stdcall exports undecorated, as callers look them up by plain name
      target_link_options(${target} PRIVATE -Wl,--kill-at)
    endif()
  endif()
endfunction()
