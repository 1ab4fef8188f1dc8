brivel_add_test(NAME tst_chat_router
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_router.cpp
  LIBS brivel_chat brivel_hubdouble)
brivel_add_test(NAME tst_chat_markdown
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_markdown.cpp
  LIBS brivel_chat)
# The view model's conversation list, hand-offs and phone commands, over
# real parts (hub double, keychain, files).
foreach(name tst_viewmodel_conversations tst_viewmodel_handoffs tst_viewmodel_phonecommands)
  brivel_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewModelRig.h
    LIBS brivel_chat brivel_hubdouble
    TIMEOUT 300)
endforeach()
