brivel_add_test(NAME tst_records_models
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_models.cpp
  LIBS brivel_records)
brivel_add_test(NAME tst_records_keychain
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_keychain.cpp
  LIBS brivel_records PkgConfig::LIBSECRET)
brivel_add_test(NAME tst_records_workspace
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_workspace.cpp
  LIBS brivel_records)
brivel_add_test(NAME tst_records_backup
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_backup.cpp
  LIBS brivel_records)
brivel_add_test(NAME tst_records_workspace_coder
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_workspace_coder.cpp
  LIBS brivel_records)
brivel_add_test(NAME tst_records_iso8601dates
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_iso8601dates.cpp
  LIBS brivel_records)
