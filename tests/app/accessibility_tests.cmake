# Every screen through Qt's accessibility interfaces: texts, labels, roles,
# states and the Press action.
brivel_add_test(NAME tst_app_accessibility
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_accessibility.cpp ${CMAKE_CURRENT_LIST_DIR}/Accessibility.h
  LIBS brivel_screenrig TIMEOUT 600)

# The controls as a screen reader operates them: disabled states, Press on
# menus and pickers, checkable states, names, history actions, the
# transcript's drawn rows and scrolling.
brivel_add_test(NAME tst_app_accessibility_controls
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_accessibility_controls.cpp ${CMAKE_CURRENT_LIST_DIR}/Accessibility.h
    ${CMAKE_CURRENT_LIST_DIR}/OnlineChatRig.h
  LIBS brivel_screenrig TIMEOUT 600)
