brivel_add_test(NAME tst_app_singleinstance
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_singleinstance.cpp
  LIBS brivel_app)
