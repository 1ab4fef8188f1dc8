# How the screens are drawn, checked on the rendered window.
brivel_add_test(NAME tst_app_look
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_look.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)
