brivel_add_test(NAME tst_proxies
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_proxies.cpp
  LIBS brivel_chat brivel_hubdouble)
