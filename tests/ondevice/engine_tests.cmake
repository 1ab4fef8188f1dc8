# Engine and on-device assistant tests. The tiny random-weight model is made
# once per test run in the build tree by a fixture; it is never stored.
set(BRIVEL_TINY_MODEL_FILE ${CMAKE_BINARY_DIR}/tests/ondevice/tiny-qwen2.gguf)

add_test(NAME engine_tiny_model_setup
  COMMAND $<TARGET_FILE:brivel_tinymodel> ${BRIVEL_LLAMA_VOCAB_QWEN2} ${BRIVEL_TINY_MODEL_FILE})
set_tests_properties(engine_tiny_model_setup PROPERTIES FIXTURES_SETUP brivel_tiny_model TIMEOUT 120)

set(brivel_engine_defs
  BRIVEL_TINY_MODEL="${BRIVEL_TINY_MODEL_FILE}"
  BRIVEL_LLAMA_VOCAB="${BRIVEL_LLAMA_VOCAB_QWEN2}")

brivel_add_test(NAME tst_llamaengine SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_llamaengine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineDoubles.h LIBS brivel_ondevice TIMEOUT 600)
target_compile_definitions(tst_llamaengine PRIVATE ${brivel_engine_defs})
set_tests_properties(tst_llamaengine PROPERTIES FIXTURES_REQUIRED brivel_tiny_model)

brivel_add_test(NAME tst_llamaengine_script SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_llamaengine_script.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineDoubles.h LIBS brivel_ondevice)

brivel_add_test(NAME tst_ondevicebrivel SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_ondevicebrivel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineDoubles.h LIBS brivel_ondevice TIMEOUT 300)
target_compile_definitions(tst_ondevicebrivel PRIVATE ${brivel_engine_defs})
set_tests_properties(tst_ondevicebrivel PROPERTIES FIXTURES_REQUIRED brivel_tiny_model)

brivel_add_test(NAME tst_llamalog SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_llamalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EngineDoubles.h LIBS brivel_ondevice TIMEOUT 300)
target_compile_definitions(tst_llamalog PRIVATE ${brivel_engine_defs})
set_tests_properties(tst_llamalog PROPERTIES FIXTURES_REQUIRED brivel_tiny_model)

brivel_add_test(NAME tst_softmaxsampler SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_softmaxsampler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LibraryChain.h LIBS brivel_ondevice)
