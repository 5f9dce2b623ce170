# The voice engine: rate plan, near-end pipeline, far-end path and the echo
# channel pair.
target_sources(voice_dsp PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/voice_engine_rate_plan.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_engine_echo_pair.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_engine_near_end.cpp
  ${CMAKE_CURRENT_LIST_DIR}/voice_engine_far_end.cpp)

if(VX_TESTS)
  # Talkers in noise, echo loops and hand-run echo threads for the engine.
  target_sources(voice_dsp_echo_support PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/tests/support/voice_scene.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/support/engine_rig.cpp)
  target_link_libraries(voice_dsp_echo_support PUBLIC voice_dsp voice_dsp_test_support)

  set(vx_engine_tests ${CMAKE_CURRENT_LIST_DIR}/tests)
  vx_add_test(voice_dsp_engine_tests
    SOURCES
      ${vx_engine_tests}/voice_engine_rate_plan_test.cpp
      ${vx_engine_tests}/voice_engine_test.cpp
      ${vx_engine_tests}/voice_engine_metrics_test.cpp
    LIBS voice_dsp voice_dsp_echo_support voice_dsp_test_support)
  vx_add_test(voice_dsp_engine_matrix_tests
    SOURCES ${vx_engine_tests}/voice_engine_matrix_test.cpp
    LIBS voice_dsp voice_dsp_echo_support voice_dsp_test_support)
  vx_add_test(voice_dsp_engine_thread_tests THREADS
    SOURCES ${vx_engine_tests}/voice_engine_thread_test.cpp
    LIBS voice_dsp voice_dsp_test_support)
endif()
