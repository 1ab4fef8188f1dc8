# The device-task page, the computer-control sheet, the camera page and the
# voice call, each on its own over the real app and the hub double.
brivel_add_test(NAME tst_app_remote
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_remote.cpp
  LIBS brivel_screenrig TIMEOUT 300)
brivel_add_test(NAME tst_app_voicecall
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_voicecall.cpp
  LIBS brivel_screenrig TIMEOUT 300)
