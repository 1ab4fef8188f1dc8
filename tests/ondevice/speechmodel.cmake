# The speech model's verified install against loopback mirrors.
brivel_add_test(NAME tst_speechmodel_install
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_speechmodel_install.cpp
  LIBS brivel_ondevice)
target_include_directories(tst_speechmodel_install PRIVATE ${CMAKE_CURRENT_LIST_DIR})
