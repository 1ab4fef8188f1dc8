# The send-once request path runs on libcurl.
find_package(CURL REQUIRED)
target_link_libraries(brivel_platform PRIVATE CURL::libcurl)
