# The speech model's install command, run as a program.
brivel_add_test(NAME tst_app_speechmodel
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_speechmodel.cpp
  LIBS brivel_platform)
add_dependencies(tst_app_speechmodel brivel-mobile)
