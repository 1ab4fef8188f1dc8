brivel_add_test(NAME tst_testhttpserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/selftest/tst_testhttpserver.cpp)
