# Filter banks and the subband noise suppressor.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/circular_buffer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/analysis_bank.cpp
  ${CMAKE_CURRENT_LIST_DIR}/synthesis_bank.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subband_suppressor.cpp)

if(VX_TESTS)
  # Band rings and bank pairs for the tests of every bank user.
  add_library(voice_dsp_bank_support STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/support/bank_pair.cpp)
  target_include_directories(voice_dsp_bank_support PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests/support)
  target_link_libraries(voice_dsp_bank_support PUBLIC voice_dsp)

  vx_add_test(voice_dsp_banks_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/tests/circular_buffer_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/analysis_bank_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/synthesis_bank_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/tests/subband_suppressor_test.cpp
    LIBS voice_dsp voice_dsp_bank_support voice_dsp_test_support)
endif()
