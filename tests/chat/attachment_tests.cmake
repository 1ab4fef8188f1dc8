brivel_add_test(NAME tst_chat_attachments
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chat_attachments.cpp
  LIBS brivel_chat Qt6::Gui)
target_compile_definitions(tst_chat_attachments PRIVATE BRIVEL_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/data")
brivel_add_test(NAME tst_chat_websearch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chat_websearch.cpp
  LIBS brivel_chat brivel_hubdouble)
