# Tests of the app's own pieces that need no screens.
brivel_add_test(NAME tst_app_intents
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_intents.cpp
  LIBS brivel_app)
brivel_add_test(NAME tst_app_symbols
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_symbols.cpp
  LIBS brivel_app)
target_compile_definitions(tst_app_symbols PRIVATE BRIVEL_QML_DIR="${PROJECT_SOURCE_DIR}/qml")

# The screen-test rig: the real app offscreen over a hub double. Screen tests
# of every screen link it.
add_library(brivel_screenrig STATIC ${CMAKE_CURRENT_LIST_DIR}/ScreenRig.cpp ${CMAKE_CURRENT_LIST_DIR}/ScreenRig.h
  ${CMAKE_CURRENT_LIST_DIR}/Reachability.cpp ${CMAKE_CURRENT_LIST_DIR}/Reachability.h)
target_include_directories(brivel_screenrig PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(brivel_screenrig PUBLIC brivel_app brivel_appplugin brivel_hubdouble Qt6::Test Qt6::Quick
  PRIVATE brivel_warnings)

brivel_add_test(NAME tst_app_gates
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_gates.cpp
  LIBS brivel_screenrig)
brivel_add_test(NAME tst_app_keyring_unreachable
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_keyring_unreachable.cpp
  LIBS brivel_screenrig)

# The screenshot tool that scripts/screenshots runs.
add_executable(brivel-screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots/main.cpp)
target_link_libraries(brivel-screenshots PRIVATE brivel_screenrig brivel_warnings)

brivel_add_test(NAME tst_app_launch
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_launch.cpp
  LIBS brivel_screenrig)
add_dependencies(tst_app_launch brivel-mobile)

brivel_add_test(NAME tst_app_handoffs
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_handoffs.cpp
  LIBS brivel_screenrig)
add_dependencies(tst_app_handoffs brivel-mobile)

brivel_add_test(NAME tst_app_screens
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_screens.cpp
  LIBS brivel_screenrig)

brivel_add_test(NAME tst_app_quit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_quit.cpp
  LIBS brivel_screenrig
  OWN_KEYRING
  TIMEOUT 400)
add_dependencies(tst_app_quit brivel-mobile)
set_tests_properties(tst_app_quit PROPERTIES FIXTURES_REQUIRED brivel_tiny_model)
target_compile_definitions(tst_app_quit PRIVATE BRIVEL_TINY_MODEL="${CMAKE_BINARY_DIR}/tests/ondevice/tiny-qwen2.gguf")

brivel_add_test(NAME tst_app_logging
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_app_logging.cpp
  LIBS brivel_app Qt6::Test)
