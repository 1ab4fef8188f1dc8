# llama.cpp is installed by scripts/bootstrap into deps/ (static CPU libraries);
# it is never part of this repository.
set(BRIVEL_LLAMA_SOURCE_DIR "${CMAKE_SOURCE_DIR}/deps/llama.cpp" CACHE PATH "llama.cpp source tree")
set(BRIVEL_LLAMA_BUILD_DIR "${CMAKE_SOURCE_DIR}/deps/llama-build" CACHE PATH "llama.cpp build tree")

find_library(BRIVEL_LLAMA_LIB llama PATHS "${BRIVEL_LLAMA_BUILD_DIR}/src" "${BRIVEL_LLAMA_BUILD_DIR}/bin" NO_DEFAULT_PATH)
find_library(BRIVEL_GGML_LIB ggml PATHS "${BRIVEL_LLAMA_BUILD_DIR}/ggml/src" NO_DEFAULT_PATH)
find_library(BRIVEL_GGML_BASE_LIB ggml-base PATHS "${BRIVEL_LLAMA_BUILD_DIR}/ggml/src" NO_DEFAULT_PATH)
find_library(BRIVEL_GGML_CPU_LIB ggml-cpu PATHS "${BRIVEL_LLAMA_BUILD_DIR}/ggml/src" NO_DEFAULT_PATH)
if(NOT BRIVEL_LLAMA_LIB OR NOT BRIVEL_GGML_LIB OR NOT BRIVEL_GGML_BASE_LIB OR NOT BRIVEL_GGML_CPU_LIB)
  message(FATAL_ERROR "llama.cpp libraries not found under ${BRIVEL_LLAMA_BUILD_DIR}; run scripts/bootstrap")
endif()

add_library(brivel_llama INTERFACE)
target_include_directories(brivel_llama SYSTEM INTERFACE
  "${BRIVEL_LLAMA_SOURCE_DIR}/include" "${BRIVEL_LLAMA_SOURCE_DIR}/ggml/include")
target_link_libraries(brivel_llama INTERFACE
  "${BRIVEL_LLAMA_LIB}" "${BRIVEL_GGML_LIB}" "${BRIVEL_GGML_CPU_LIB}" "${BRIVEL_GGML_BASE_LIB}"
  OpenMP::OpenMP_CXX Threads::Threads ${CMAKE_DL_LIBS} m)
# Tools the tests and benchmarks use from the same tree.
set(BRIVEL_LLAMA_VOCAB_QWEN2 "${BRIVEL_LLAMA_SOURCE_DIR}/models/ggml-vocab-qwen2.gguf")
set(BRIVEL_LLAMA_BENCH_EXE "${BRIVEL_LLAMA_BUILD_DIR}/bin/llama-bench")
set(BRIVEL_LLAMA_QUANTIZE_EXE "${BRIVEL_LLAMA_BUILD_DIR}/bin/llama-quantize")
