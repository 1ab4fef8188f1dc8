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
