# Test programs: GoogleTest in every tree, run under Wine in the Windows trees.

if(WIN32)
  # Debian ships the sources only; build them with the cross compiler.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(VX_GTEST_MAIN gtest_main)
  set(VX_GMOCK gmock)
  # Every Windows test program runs through this wrapper with the tree's own prefix.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/wine-run.sh ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME wine_run_starts COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/wine-run-test.sh)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vx_add_exports_test)
  # Where the host kernel runs no 32-bit programs, Wine's 32-bit loader runs
  # under user-mode emulation (see setup.sh): a program start costs over a
  # minute, and Wine's own file, pipe and process machinery is unreliable there.
  if(VX_ARCH_BITS EQUAL 32)
    execute_process(COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/x86-emulated.sh RESULT_VARIABLE emulated)
    if(emulated EQUAL 0)
      set(VX_X86_EMULATED ON)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vx_add_x86_suite)
    endif()
  endif()
else()
  find_package(GTest REQUIRED)
  set(VX_GTEST_MAIN GTest::gtest_main)
  set(VX_GMOCK GTest::gmock)
endif()
include(GoogleTest)

# vx_add_test(<name> SOURCES ... [LIBS ...] [THREADS] [SYSTEM] [X11] [LOCKS ...] [TIMEOUT s])
#   THREADS: the program exercises threads; only such programs build in the
#            ThreadSanitizer tree.
#   SYSTEM:  the program drives Wine's registry, pipes, files, services and
#            processes; under an emulated x86 loader it is built but not run.
# Each test case runs as its own process, in the x86 tree too where the host
# runs 32-bit code itself.
#   X11:     the program shows windows; each run gets an X server of its own.
#   LOCKS:   shared machine state the program touches (the settings key, the
#            service manager ...); CTest never runs two holders of one lock at once.
# Under an emulated x86 loader the other programs run together as one suite.
function(vx_add_test name)
  cmake_parse_arguments(T "THREADS;SYSTEM;X11" "TIMEOUT" "SOURCES;LIBS;LOCKS" ${ARGN})
  if(VX_TSAN AND NOT T_THREADS)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(VX_X86_EMULATED)
    vx_add_x86_program(${name} "${T_SOURCES}" "${T_LIBS}" ${T_SYSTEM})
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${VX_GMOCK} ${VX_GTEST_MAIN})
  if(T_X11)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_SOURCE_DIR}/cmake/xvfb-run.sh;${CMAKE_CROSSCOMPILING_EMULATOR}")
  endif()
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_THREADS)
    list(APPEND props LABELS threads)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 300
    TEST_LIST ${name}_TESTS
    PROPERTIES ${props})
  if(T_LOCKS)
    vx_lock_discovered_tests(${name} "${T_LOCKS}")
  endif()
endfunction()

# Where 32-bit code runs under emulation, every program start costs over a
# minute: each program is still built, and the portable ones also link into
# one suite that is started once.
function(vx_add_x86_program name sources libs system)
  add_library(${name}_objects OBJECT ${sources})
  target_link_libraries(${name}_objects PUBLIC ${libs} ${VX_GMOCK})
  add_executable(${name} $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PRIVATE ${libs} ${VX_GMOCK} ${VX_GTEST_MAIN})
  if(system)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  else()
    set_property(GLOBAL APPEND PROPERTY VX_X86_SUITE ${name}_objects)
    set_property(GLOBAL APPEND PROPERTY VX_X86_SUITE_LIBS ${libs})
  endif()
endfunction()

function(vx_add_x86_suite)
  get_property(parts GLOBAL PROPERTY VX_X86_SUITE)
  get_property(libs GLOBAL PROPERTY VX_X86_SUITE_LIBS)
  if(NOT parts)
    return()
  endif()
  set(objects)
  foreach(part IN LISTS parts)
    list(APPEND objects $<TARGET_OBJECTS:${part}>)
  endforeach()
  add_executable(x86_suite ${objects})
  list(REMOVE_DUPLICATES libs)
  target_link_libraries(x86_suite PRIVATE ${libs} ${VX_GMOCK} ${VX_GTEST_MAIN})
  add_test(NAME x86_suite
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/x86-suite-run.sh ${CMAKE_BINARY_DIR}/wineprefix
            $<TARGET_FILE:x86_suite> x86_suite.xml
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(x86_suite PROPERTIES TIMEOUT 2700)
endfunction()

# One test reads the export table of every DLL deliverable, which needs no
# Wine, and checks its names against the deliverable's module definition.
function(vx_add_exports_test)
  get_property(deliverables GLOBAL PROPERTY VX_DELIVERABLES)
  set(pairs)
  foreach(target IN LISTS deliverables)
    get_target_property(type ${target} TYPE)
    get_target_property(kernel ${target} VX_KERNEL_IMAGE)
    if(NOT type STREQUAL "SHARED_LIBRARY" OR kernel)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    list(FILTER sources INCLUDE REGEX "\\.def$")
    list(LENGTH sources defs)
    if(NOT defs EQUAL 1)
      message(FATAL_ERROR "${target}: a DLL deliverable needs one module definition")
    endif()
    cmake_path(ABSOLUTE_PATH sources BASE_DIRECTORY ${dir} OUTPUT_VARIABLE def)
    list(APPEND pairs $<TARGET_FILE:${target}> ${def})
  endforeach()
  add_test(NAME deliverable_exports COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/check-exports.sh ${CMAKE_OBJDUMP} ${pairs})
endfunction()

# vx_add_locale_test(<test> <X11 test program> <gtest filter> <locale>): the
# filtered tests once more under a Unix locale, which Wine takes as the user's
# UI language; VX_EXPECT_LOCALE tells them it must have taken.
function(vx_add_locale_test name program filter locale)
  if(VX_X86_EMULATED)
    return()
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/xvfb-run.sh ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${program}>
            --gtest_filter=${filter})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "LC_ALL=${locale};VX_EXPECT_LOCALE=1" TIMEOUT 300
    RESOURCE_LOCK "vxapo_registry;settings_pipe;scm")
endfunction()

# Discovered tests take their properties through a list that keeps only the
# first name of a lock list; a script that ctest reads after discovery gives
# each test the whole list.
function(vx_lock_discovered_tests name locks)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake)
  file(WRITE ${script}
    "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES RESOURCE_LOCK \"${locks}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# vx_add_rt_sections_test(<test> <image target> <SECTION=name>...): each named
# function or object of the built image lies in its real-time section, read
# from the image's section table and symbols on the build host.
function(vx_add_rt_sections_test name image)
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_SOURCE_DIR}/cmake/rt-sections-check.sh ${CMAKE_OBJDUMP} ${CMAKE_NM}
            $<TARGET_FILE:${image}> ${ARGN})
endfunction()
