# Chat orchestration: the online chat-completion client.
brivel_add_test(NAME tst_cloudclient
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cloudclient.cpp
  LIBS brivel_chat brivel_hubdouble)
