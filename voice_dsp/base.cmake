# Foundations of the DSP library: real-time memory, the DC blocker, the CPU
# meter and the sample containers.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rt_memory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/high_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cpu_meter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ring_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/short_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/float_buffer.cpp)

if(VX_TESTS)
  set(vx_base_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  vx_add_test(voice_dsp_base_tests
    SOURCES
      ${vx_base_tests}/rt_memory_test.cpp
      ${vx_base_tests}/high_pass_test.cpp
      ${vx_base_tests}/cpu_meter_test.cpp
      ${vx_base_tests}/ring_buffer_test.cpp
      ${vx_base_tests}/short_ring_test.cpp
      ${vx_base_tests}/float_buffer_test.cpp
    LIBS voice_dsp)
  vx_add_test(voice_dsp_base_thread_tests THREADS
    SOURCES
      ${vx_base_tests}/ring_buffer_thread_test.cpp
      ${vx_base_tests}/rt_memory_thread_test.cpp
    LIBS voice_dsp)
endif()
