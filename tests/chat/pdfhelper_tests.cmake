brivel_add_test(NAME tst_chat_pdfhelper
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_chat_pdfhelper.cpp
  LIBS brivel_chat Qt6::Gui)
