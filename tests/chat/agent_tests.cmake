brivel_add_test(NAME tst_chat_router
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_router.cpp
  LIBS brivel_chat brivel_hubdouble)
brivel_add_test(NAME tst_chat_markdown
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_markdown.cpp
  LIBS brivel_chat)
