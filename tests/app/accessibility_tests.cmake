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

# The real program under Xvfb, driven through AT-SPI alone as a screen reader
# drives it (scripts/atspi-drive): in a session bus and keyring of its own, a
# fresh HOME, the hub double on the hub's own port and the tiny model answering.
find_program(BRIVEL_XVFB Xvfb)
# The script runs under the system's python3 (#!/usr/bin/python3), where
# python3-gi lives.
if(BRIVEL_XVFB)
  add_test(NAME atspi_drive
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-test-session ${CMAKE_SOURCE_DIR}/tests/support/run-isolated
            ${CMAKE_SOURCE_DIR}/scripts/atspi-drive)
  set_tests_properties(atspi_drive PROPERTIES TIMEOUT 900 LABELS "atspi;program"
    FIXTURES_REQUIRED brivel_tiny_model
    ENVIRONMENT "BRIVEL_BUILD_DIR=${CMAKE_BINARY_DIR};BRIVEL_ATSPI_NEEDS_MODEL=1;QT_FORCE_STDERR_LOGGING=1")
else()
  message(WARNING "Xvfb missing: the AT-SPI drive of the program is not in the suite (scripts/bootstrap installs them)")
endif()
