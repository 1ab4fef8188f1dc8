# The send-once request path runs on libcurl, loaded on the first request
# (CurlLibrary): only its headers are needed to build.
find_package(CURL REQUIRED)
target_include_directories(brivel_platform PRIVATE $<TARGET_PROPERTY:CURL::libcurl,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(brivel_platform PRIVATE ${CMAKE_DL_LIBS})
