brivel_add_test(NAME tst_platform_atomicfile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_atomicfile.cpp
  LIBS brivel_platform)
