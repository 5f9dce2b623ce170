# Echo canceller: the subband core with its band filters and post filter, the
# calibration probe and the echo-path delay measurement.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/echo_band_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_post_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_delay.cpp)

if(VX_TESTS)
  # Echo paths, speech-like far ends and the ERLE measure, for any echo test.
  add_library(voice_dsp_echo_support STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/support/echo_scene.cpp)
  target_include_directories(voice_dsp_echo_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests/support)

  vx_add_test(voice_dsp_echo_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/echo_band_filter_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/echo_post_filter_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/echo_core_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/echo_delay_test.cpp
    LIBS voice_dsp voice_dsp_echo_support voice_dsp_test_support)
endif()

# The echo channel: its rings, worker thread and calibration.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/echo_thread_starter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/echo_channel.cpp)
if(VX_TESTS)
  vx_add_test(voice_dsp_echo_channel_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/echo_channel_test.cpp
    LIBS voice_dsp voice_dsp_echo_support voice_dsp_test_support)
  vx_add_test(voice_dsp_echo_channel_thread_tests THREADS
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/echo_channel_thread_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
endif()
