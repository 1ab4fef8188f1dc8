brivel_add_test(NAME tst_platform_async
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_async.cpp
  LIBS brivel_platform Qt6::Network)
brivel_add_test(NAME tst_platform_userdefaults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_userdefaults.cpp
  LIBS brivel_platform)
brivel_add_test(NAME tst_platform_textlimits
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_textlimits.cpp
  LIBS brivel_platform)
brivel_add_test(NAME tst_platform_paths
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_paths.cpp
  LIBS brivel_platform)
brivel_add_test(NAME tst_platform_sendonce
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sendonce.cpp
  LIBS brivel_platform brivel_hubdouble)
brivel_add_test(NAME tst_platform_errors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_errors.cpp
  LIBS brivel_platform)
