# Tests of the app's own pieces that need no screens.
brivel_add_test(NAME tst_app_intents
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_intents.cpp
  LIBS brivel_app)
brivel_add_test(NAME tst_app_symbols
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_symbols.cpp
  LIBS brivel_app)
target_compile_definitions(tst_app_symbols PRIVATE BRIVEL_QML_DIR="${PROJECT_SOURCE_DIR}/qml")
