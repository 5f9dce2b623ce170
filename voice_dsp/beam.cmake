# Beam formers: the phase (Arrix3) beam former with its frame work.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/phase_beamformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/phase_beamformer_frame.cpp)

if(VX_TESTS)
  # Two-microphone scenes and beam measurements, for every beam former's tests.
  target_sources(voice_dsp_test_support PRIVATE ${CMAKE_CURRENT_LIST_DIR}/tests/support/mic_pair.cpp)

  vx_add_test(voice_dsp_phase_beamformer_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/phase_beamformer_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/phase_beamformer_frame_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
endif()

# The adaptive (Arrix2) beam former with its band filters.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/beam_band_filter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/adaptive_beamformer.cpp)
if(VX_TESTS)
  vx_add_test(voice_dsp_adaptive_beamformer_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/beam_band_filter_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/adaptive_beamformer_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
endif()
