# The model writer uses ggml's gguf API; the tool writes the tiny model that
# the engine tests load (made at test time in the build tree, never stored).
target_link_libraries(brivel_testsupport PRIVATE brivel_llama)
add_executable(brivel_tinymodel ${CMAKE_CURRENT_LIST_DIR}/tinymodel/main.cpp)
target_link_libraries(brivel_tinymodel PRIVATE brivel_testsupport brivel_llama brivel_warnings)
