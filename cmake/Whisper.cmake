# whisper.cpp is built by scripts/bootstrap into deps/ against llama.cpp's
# ggml, so the program carries one ggml: the libraries brivel_llama links.
set(BRIVEL_WHISPER_SOURCE_DIR "${CMAKE_SOURCE_DIR}/deps/whisper.cpp" CACHE PATH "whisper.cpp source tree")
set(BRIVEL_WHISPER_BUILD_DIR "${CMAKE_SOURCE_DIR}/deps/whisper-build" CACHE PATH "whisper.cpp build tree")

find_library(BRIVEL_WHISPER_LIB whisper PATHS "${BRIVEL_WHISPER_BUILD_DIR}/src" NO_DEFAULT_PATH)
if(NOT BRIVEL_WHISPER_LIB)
  message(FATAL_ERROR "whisper.cpp library not found under ${BRIVEL_WHISPER_BUILD_DIR}; run scripts/bootstrap")
endif()

# An imported library that names ggml (through brivel_llama) as what it
# needs, so every link line puts ggml after it, whatever came before.
add_library(brivel_whisper_lib STATIC IMPORTED)
set_target_properties(brivel_whisper_lib PROPERTIES
  IMPORTED_LOCATION "${BRIVEL_WHISPER_LIB}"
  INTERFACE_LINK_LIBRARIES brivel_llama)
add_library(brivel_whisper INTERFACE)
target_include_directories(brivel_whisper SYSTEM INTERFACE "${BRIVEL_WHISPER_SOURCE_DIR}/include")
target_link_libraries(brivel_whisper INTERFACE brivel_whisper_lib)
# whisper.cpp's own tools, for the speech benchmark's side-by-side figures.
set(BRIVEL_WHISPER_CLI_EXE "${BRIVEL_WHISPER_BUILD_DIR}/bin/whisper-cli")
set(BRIVEL_WHISPER_BENCH_EXE "${BRIVEL_WHISPER_BUILD_DIR}/bin/whisper-bench")
