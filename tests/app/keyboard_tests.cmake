# The screens by keyboard alone: Tab, Shift+Tab and Return, the focus ring,
# and where the focus goes.
brivel_add_test(NAME tst_app_keyboard
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_keyboard.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 600)

# The chat drawn behind a sheet, a press while a sheet slides away, and
# small faults of the look.
brivel_add_test(NAME tst_app_screen_faults
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_screen_faults.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)
