# Transforms and rate conversion: the FFT, the polyphase 63/64 filter and the
# sample-rate converter with its coefficient tables.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/fft.cpp
  ${CMAKE_CURRENT_LIST_DIR}/polyphase_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resampler_tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp)

if(VX_TESTS)
  # Signals and measurements shared by every DSP test program.
  add_library(voice_dsp_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/support/dsp_signals.cpp)
  # tests/ for emulated_x86.h, which test programs outside this folder use too.
  target_include_directories(voice_dsp_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests/support
                                                           ${CMAKE_CURRENT_LIST_DIR}/tests)

  vx_add_test(voice_dsp_fft_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/fft_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
  vx_add_test(voice_dsp_polyphase_filter_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/polyphase_filter_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
  vx_add_test(voice_dsp_resampler_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/resampler_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
endif()
