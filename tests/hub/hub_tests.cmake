brivel_add_test(NAME tst_hub_rules
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_rules.cpp
  LIBS brivel_hub)
brivel_add_test(NAME tst_hub_requests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_requests.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h
  LIBS brivel_hub brivel_hubdouble)
brivel_add_test(NAME tst_hub_account
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_account.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h
  LIBS brivel_hub brivel_hubdouble)
brivel_add_test(NAME tst_hub_sync
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_sync.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h
  LIBS brivel_hub brivel_hubdouble)
brivel_add_test(NAME tst_hub_merge
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_merge.cpp
  LIBS brivel_hub)
brivel_add_test(NAME tst_hub_polling
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_polling.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h
  LIBS brivel_hub brivel_hubdouble)
# Listens on the hub's fixed port, so it runs alone.
brivel_add_test(NAME tst_hub_realport
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_realport.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h
  LIBS brivel_hub brivel_hubdouble
  RUN_SERIAL)
target_compile_definitions(tst_hub_realport PRIVATE BRIVEL_HUB_DOUBLE_EXE="$<TARGET_FILE:brivel-hub-double>")
add_dependencies(tst_hub_realport brivel-hub-double)
brivel_add_test(NAME tst_hub_sendonce
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_sendonce.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h
  LIBS brivel_hub brivel_hubdouble)
# A locked keyring: in a keyring session of its own (it locks the default
# collection, which every other test's items live in).
add_executable(tst_hub_locked_keyring ${CMAKE_CURRENT_LIST_DIR}/tst_hub_locked_keyring.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h)
target_link_libraries(tst_hub_locked_keyring PRIVATE Qt6::Test brivel_testsupport brivel_hub brivel_hubdouble
  PkgConfig::LIBSECRET brivel_warnings)
add_test(NAME tst_hub_locked_keyring
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-test-session ${PROJECT_SOURCE_DIR}/tests/support/run-isolated
          $<TARGET_FILE:tst_hub_locked_keyring>)
set_tests_properties(tst_hub_locked_keyring PROPERTIES TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FORCE_STDERR_LOGGING=1")
brivel_add_test(NAME tst_hub_syncpage
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_syncpage.cpp
  LIBS brivel_hub)
# A first login: in a keyring session of its own that has no keyring yet.
add_executable(tst_hub_first_keyring ${CMAKE_CURRENT_LIST_DIR}/tst_hub_first_keyring.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h)
target_link_libraries(tst_hub_first_keyring PRIVATE Qt6::Test brivel_testsupport brivel_hub brivel_hubdouble
  brivel_warnings)
add_test(NAME tst_hub_first_keyring
  COMMAND ${CMAKE_COMMAND} -E env BRIVEL_TEST_KEYRING=none
          ${PROJECT_SOURCE_DIR}/scripts/with-test-session ${PROJECT_SOURCE_DIR}/tests/support/run-isolated
          $<TARGET_FILE:tst_hub_first_keyring>)
set_tests_properties(tst_hub_first_keyring PROPERTIES TIMEOUT 120
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_FORCE_STDERR_LOGGING=1")
brivel_add_test(NAME tst_hub_keyring_reach
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_hub_keyring_reach.cpp ${CMAKE_CURRENT_LIST_DIR}/HubRig.h
  LIBS brivel_hub brivel_hubdouble)
