# The history, settings, online-API and About screens over the real view
# model, keychain and loopback servers, each shown on its own.
find_package(Qt6 REQUIRED COMPONENTS QuickTest)
foreach(screen_test tst_app_history tst_app_settings tst_app_model_section tst_app_cloud_api)
  brivel_add_test(NAME ${screen_test}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${screen_test}.cpp ${CMAKE_CURRENT_LIST_DIR}/SettingsRig.h
    LIBS brivel_screenrig Qt6::QuickTest TIMEOUT 300)
endforeach()

# The build setting of the manual's address: good addresses pass the rule,
# bad ones stop the configuration with a message that says what is wanted.
set(manual_url_cases
  "good|https://brivel.example/guide/#manual"
  "good_port|https://help.example:8443/brivel/index.html#manual"
  "plain_http|http://brivel.example/guide/#manual"
  "no_fragment|https://brivel.example/guide/"
  "other_fragment|https://brivel.example/guide/#manuals"
  "no_host|https:///guide/#manual"
  "space|https://brivel.example/my guide/#manual"
  "not_a_url|manual")
foreach(manual_case ${manual_url_cases})
  string(REPLACE "|" ";" manual_parts "${manual_case}")
  list(GET manual_parts 0 manual_name)
  list(GET manual_parts 1 manual_url)
  add_test(NAME app_manual_url_${manual_name}
    COMMAND ${CMAKE_COMMAND} "-DBRIVEL_MANUAL_URL=${manual_url}" -P ${PROJECT_SOURCE_DIR}/cmake/ManualURL.cmake)
  if(NOT manual_name MATCHES "^good")
    set_tests_properties(app_manual_url_${manual_name} PROPERTIES
      PASS_REGULAR_EXPRESSION "BRIVEL_MANUAL_URL must be an https URL ending in \"#manual\"")
  endif()
endforeach()
