# The address of the online manual that the About screen links to: an https
# URL (a host, an optional port and path) that ends with the fragment
# "#manual". Included by src/app, which passes it to the app; also run on its
# own ("cmake -DBRIVEL_MANUAL_URL=... -P ManualURL.cmake") by the tests of
# the rule.
function(brivel_check_manual_url url)
  set(host "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*")
  set(path "(/[A-Za-z0-9._~!&+,=:@%/-]*)?")
  if(NOT url MATCHES "^https://${host}(:[0-9]+)?${path}#manual$")
    message(FATAL_ERROR
      "BRIVEL_MANUAL_URL must be an https URL ending in \"#manual\" (the online manual's address), "
      "for example https://brivel.example/guide/#manual; it is \"${url}\". Set it with -DBRIVEL_MANUAL_URL=...")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  brivel_check_manual_url("${BRIVEL_MANUAL_URL}")
endif()
