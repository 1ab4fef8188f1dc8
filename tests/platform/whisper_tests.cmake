brivel_add_test(NAME tst_platform_whisper
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_whisper.cpp
  LIBS brivel_platform)
