# The speech gate, alone and in front of the real engine.
brivel_add_test(NAME tst_platform_speechgate
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_speechgate.cpp
  LIBS brivel_platform)
