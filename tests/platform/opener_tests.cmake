brivel_add_test(NAME tst_platform_urlopener
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_urlopener.cpp
  LIBS brivel_platform brivel_hubdouble)
brivel_add_test(NAME tst_platform_thermal
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_thermal.cpp
  LIBS brivel_platform)
brivel_add_test(NAME tst_platform_textsearch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_textsearch.cpp
  LIBS brivel_platform)
