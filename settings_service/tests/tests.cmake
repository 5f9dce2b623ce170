# Service tests: the real service manager, pipe and registry of the tree's
# Wine prefix, with helper programs started as other processes.
add_library(vx_service_test_support STATIC tests/child_process.cpp tests/service_fixture.cpp)
target_include_directories(vx_service_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(vx_service_test_support PUBLIC settings_records)

add_executable(settings_peer tests/settings_peer.cpp)
target_link_libraries(settings_peer PRIVATE settings_store)

set(vx_service_locks scm settings_pipe vxapo_registry)
vx_add_test(service_control_tests THREADS SYSTEM SOURCES tests/service_control_test.cpp
  LIBS vx_settings_service vx_service_test_support LOCKS ${vx_service_locks} TIMEOUT 300)
vx_add_test(pipe_server_tests THREADS SYSTEM SOURCES tests/pipe_server_test.cpp
  LIBS vx_settings_service vx_service_test_support LOCKS ${vx_service_locks} TIMEOUT 300)
vx_add_test(settings_roundtrip_tests THREADS SYSTEM SOURCES tests/settings_roundtrip_test.cpp
  LIBS settings_store vx_service_test_support vx_test_wait LOCKS ${vx_service_locks} TIMEOUT 300)
foreach(t service_control_tests pipe_server_tests settings_roundtrip_tests)
  add_dependencies(${t} vxzl_service settings_peer)
endforeach()
