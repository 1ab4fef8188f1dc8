# The speech model check against files the engine would die on.
brivel_add_test(NAME tst_platform_speechmodel_check
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_speechmodel_check.cpp
  LIBS brivel_platform)
