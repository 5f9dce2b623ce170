# Stillvox noise suppressors on short-time spectra.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/spectral_suppressor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spectral_noise_estimate.cpp)

if(VX_TESTS)
  vx_add_test(voice_dsp_spectral_suppressor_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/spectral_suppressor_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/spectral_noise_estimate_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
endif()
