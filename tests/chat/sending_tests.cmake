# Sending and answering through the view model: the composer, routing, the
# online providers and the search page on loopback, and the tiny model that
# the engine tests make (fixture brivel_tiny_model).
brivel_add_test(NAME tst_chat_sending
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chat_sending.cpp ${CMAKE_CURRENT_LIST_DIR}/SendRig.h
    ${CMAKE_CURRENT_LIST_DIR}/ViewModelRig.h
  LIBS brivel_chat brivel_hubdouble TIMEOUT 300)
target_compile_definitions(tst_chat_sending PRIVATE BRIVEL_TINY_MODEL="${CMAKE_BINARY_DIR}/tests/ondevice/tiny-qwen2.gguf")
set_tests_properties(tst_chat_sending PROPERTIES FIXTURES_REQUIRED brivel_tiny_model)
