# Every kind of failure reaches each error line of the screens in Chinese.
brivel_add_test(NAME tst_error_lines
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_error_lines.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewModelRig.h
  LIBS brivel_chat brivel_hubdouble
  TIMEOUT 300)
