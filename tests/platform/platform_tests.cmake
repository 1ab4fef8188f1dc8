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
# libcurl is loaded on the first request: the program must not need it to
# start (linking it again would put its libraries back on every start).
add_test(NAME app_starts_without_libcurl
  COMMAND sh -c "readelf -d \"$1\" | grep NEEDED >/dev/null && ! readelf -d \"$1\" | grep -q 'libcurl'"
          sh $<TARGET_FILE:brivel-mobile>)
brivel_add_test(NAME tst_platform_errors
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_errors.cpp
  LIBS brivel_platform)
brivel_add_test(NAME tst_platform_processorshare
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_processorshare.cpp
  LIBS brivel_platform)

brivel_add_test(NAME tst_platform_threadcheck
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_threadcheck.cpp
  LIBS brivel_platform)
