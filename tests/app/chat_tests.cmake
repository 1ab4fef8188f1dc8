# The chat screen over the real view model, hub double and keychain.
brivel_add_test(NAME tst_app_chat_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_chat_frame.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)
# Chatting through the screen: the tiny phone model that the engine tests
# make (fixture brivel_tiny_model), an online provider on loopback, the
# pickers' photos and files.
brivel_add_test(NAME tst_app_chat_send
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_chat_send.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h ${CMAKE_CURRENT_LIST_DIR}/OnlineChatRig.h
  LIBS brivel_screenrig TIMEOUT 600)
target_compile_definitions(tst_app_chat_send PRIVATE BRIVEL_TINY_MODEL="${CMAKE_BINARY_DIR}/tests/ondevice/tiny-qwen2.gguf")
set_tests_properties(tst_app_chat_send PROPERTIES FIXTURES_REQUIRED brivel_tiny_model)
# The file dialogs: picking several files and photos, saving the export.
brivel_add_test(NAME tst_app_file_pickers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_file_pickers.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)
# What a tap that could not do its work tells the owner.
brivel_add_test(NAME tst_app_feedback
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_feedback.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)
# The transcript's rows following a changed conversation.
brivel_add_test(NAME tst_app_transcript_rows
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_transcript_rows.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)
