# Every presentation of the chat screen in the real window at the default
# and the minimum size: each control can be reached.
brivel_add_test(NAME tst_app_presentations
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_presentations.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)

# Each sheet and cover follows its flag whatever the moment it changes, on
# animation time the test steps.
brivel_add_test(NAME tst_app_presentation_flags
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_presentation_flags.cpp ${CMAKE_CURRENT_LIST_DIR}/SteppedAnimations.h
  LIBS brivel_screenrig TIMEOUT 600)
