# Access library tests: a separate program on the library's DLL, with the
# settings service running in the tree's prefix; and the path of systems
# before Vista in a prefix of its own, against a test filter device that the
# system loads as a kernel driver.
add_library(access_test_support STATIC tests/arrix_test_device_client.cpp)
target_include_directories(access_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(access_test_support PUBLIC vx_service_test_support user32)

add_executable(access_pre_vista_tests tests/pre_vista_access_test.cpp)
target_link_libraries(access_pre_vista_tests PRIVATE vxzl_access access_test_support ${VX_GMOCK} ${VX_GTEST_MAIN})

# The test device is an x64 kernel driver in both trees. The prefix script
# registers its service from a 64-bit process, so Wine loads it in the 64-bit
# device host, and the x86 tree's 32-bit client only starts it and sends its
# requests across.
if(VX_ARCH_BITS EQUAL 64)
  set(device_cc ${CMAKE_C_COMPILER})
else()
  find_program(VX_X64_C_COMPILER x86_64-w64-mingw32-gcc-posix REQUIRED)
  set(device_cc ${VX_X64_C_COMPILER})
endif()
set(device_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/arrix_test_device)
set(device ${CMAKE_CURRENT_BINARY_DIR}/arrix_test_device.sys)
add_custom_command(OUTPUT ${device}
  COMMAND ${device_cc} -std=gnu17 -O2 -Wall -Wextra -Wpedantic -Werror -ffreestanding -nostdlib -shared
          -Wl,--subsystem,native -Wl,-e,DriverEntry -o ${device} ${device_dir}/arrix_test_device.c -lntoskrnl
  DEPENDS ${device_dir}/arrix_test_device.c ${device_dir}/arrix_test_protocol.h ${device_dir}/kernel_declarations.h
  COMMENT "Building the test filter device")
add_custom_target(arrix_test_device ALL DEPENDS ${device})
add_dependencies(access_pre_vista_tests arrix_test_device)
add_test(NAME access_pre_vista_tests
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/pre_vista_prefix.sh ${CMAKE_BINARY_DIR}/wineprefix-pre-vista
          ${device} $<TARGET_FILE:access_pre_vista_tests>)
set_tests_properties(access_pre_vista_tests PROPERTIES TIMEOUT 900)
if(VX_X86_EMULATED)
  # Its services, devices and window messages are what emulation breaks.
  set_tests_properties(access_pre_vista_tests PROPERTIES DISABLED TRUE)
endif()

if(VX_ARCH_BITS EQUAL 64)
  # The same registration serves the x86 tree's run, which only some hosts
  # can make: here it is checked where no 32-bit program needs to run.
  add_test(NAME access_pre_vista_device_key
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/pre_vista_device_key.sh ${CMAKE_OBJDUMP}
            ${CMAKE_BINARY_DIR}/wineprefix-pre-vista-key ${device})
  set_tests_properties(access_pre_vista_device_key PROPERTIES TIMEOUT 900)
endif()

# Reads the import table only: no Wine, so it runs on every host.
add_test(NAME access_xp_imports
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/xp_imports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:vxzl_access>)

add_library(access_vista_test_support STATIC tests/access_test_support.cpp)
target_include_directories(access_vista_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(access_vista_test_support PUBLIC vxzl_access vx_service_test_support vx_test_wait ole32 ${VX_GMOCK})

# The service program runs from beside the tests, as the fixture expects.
add_custom_target(access_service_copy
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:vxzl_service> ${CMAKE_CURRENT_BINARY_DIR}
  DEPENDS vxzl_service)
# The capture effect's DLL beside the tests too: the version comes from its class.
add_custom_target(access_capture_effect_copy
  COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:VXZLCapApo> ${CMAKE_CURRENT_BINARY_DIR}
  DEPENDS VXZLCapApo)
set(access_locks scm settings_pipe vxapo_registry)
foreach(t access_api notification)
  vx_add_test(${t}_tests THREADS SYSTEM SOURCES tests/${t}_test.cpp LIBS access_vista_test_support
    LOCKS ${access_locks} TIMEOUT 300)
  add_dependencies(${t}_tests access_service_copy access_capture_effect_copy)
endforeach()
vx_add_test(access_no_service_tests THREADS SYSTEM SOURCES tests/no_service_test.cpp LIBS access_vista_test_support
  LOCKS ${access_locks})
vx_add_test(library_loading_tests THREADS SYSTEM SOURCES tests/library_loading_test.cpp LIBS vxzl_access_header
  LOCKS ${access_locks})
add_dependencies(library_loading_tests vxzl_access)
