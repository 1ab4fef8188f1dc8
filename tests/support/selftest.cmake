brivel_add_test(NAME tst_testhttpserver SOURCES ${CMAKE_CURRENT_LIST_DIR}/selftest/tst_testhttpserver.cpp)
brivel_add_test(NAME tst_hubdouble_program
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/selftest/tst_hubdouble_program.cpp
  LIBS brivel_hubdouble)
target_compile_definitions(tst_hubdouble_program PRIVATE BRIVEL_HUB_DOUBLE_EXE="$<TARGET_FILE:brivel-hub-double>")
add_dependencies(tst_hubdouble_program brivel-hub-double)
