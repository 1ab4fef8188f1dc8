# The hub double: a library for tests that run it in-process, and a program
# that tests (or a person) start on loopback.
add_library(brivel_hubdouble STATIC
  ${CMAKE_CURRENT_LIST_DIR}/hubdouble/HubDouble.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hubdouble/HubDouble.h
  ${CMAKE_CURRENT_LIST_DIR}/hubdouble/HubDoubleProcess.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hubdouble/HubDoubleProcess.h
  ${CMAKE_CURRENT_LIST_DIR}/hubdouble/AwaitTask.h)
target_include_directories(brivel_hubdouble PUBLIC ${CMAKE_CURRENT_LIST_DIR}/hubdouble)
target_link_libraries(brivel_hubdouble PUBLIC brivel_testsupport Qt6::Core Qt6::Network QCoro6::Core PRIVATE brivel_warnings)

add_executable(brivel-hub-double ${CMAKE_CURRENT_LIST_DIR}/hubdouble/main.cpp)
target_link_libraries(brivel-hub-double PRIVATE brivel_hubdouble brivel_warnings)
