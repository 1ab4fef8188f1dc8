# A random-weight whisper model on the command line (tests write their own).
add_executable(brivel_tinywhisper ${CMAKE_CURRENT_LIST_DIR}/tinywhisper/main.cpp)
target_link_libraries(brivel_tinywhisper PRIVATE brivel_testsupport brivel_warnings)
