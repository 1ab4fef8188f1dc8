# The chat screen over the real view model, hub double and keychain.
brivel_add_test(NAME tst_app_chat_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_chat_frame.cpp ${CMAKE_CURRENT_LIST_DIR}/ChatRig.h
  LIBS brivel_screenrig TIMEOUT 300)
