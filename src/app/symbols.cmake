# Bundles the icon of every symbol named in symbols.json (and the icon set's
# licence) into the app's resources. The icons come from the npm package that
# scripts/bootstrap unpacks into deps/; they are never part of the clone.
set(brivel_icon_dir ${PROJECT_SOURCE_DIR}/deps/lucide-static/icons)
if(NOT EXISTS ${brivel_icon_dir}/sparkles.svg)
  message(FATAL_ERROR "The icon set is missing from ${brivel_icon_dir}; run scripts/bootstrap.")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/symbols.json)
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/symbols.json brivel_symbol_json)
string(JSON brivel_symbol_count LENGTH "${brivel_symbol_json}")
math(EXPR brivel_symbol_last "${brivel_symbol_count} - 1")
set(brivel_icon_files)
foreach(index RANGE ${brivel_symbol_last})
  string(JSON symbol_name MEMBER "${brivel_symbol_json}" ${index})
  if(symbol_name STREQUAL "//")
    continue()
  endif()
  string(JSON entry_type TYPE "${brivel_symbol_json}" "${symbol_name}")
  if(entry_type STREQUAL "OBJECT")
    string(JSON icon_name GET "${brivel_symbol_json}" "${symbol_name}" icon)
  else()
    string(JSON icon_name GET "${brivel_symbol_json}" "${symbol_name}")
  endif()
  if(NOT EXISTS ${brivel_icon_dir}/${icon_name}.svg)
    message(FATAL_ERROR "symbols.json: \"${symbol_name}\" names the icon \"${icon_name}\", which the icon set does not have.")
  endif()
  list(APPEND brivel_icon_files ${brivel_icon_dir}/${icon_name}.svg)
endforeach()
list(REMOVE_DUPLICATES brivel_icon_files)
qt_add_resources(brivel_app brivel_symbol_icons
  PREFIX /brivel/icons
  BASE ${brivel_icon_dir}
  FILES ${brivel_icon_files})
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/symbols.json PROPERTIES QT_RESOURCE_ALIAS symbols.json)
set_source_files_properties(${PROJECT_SOURCE_DIR}/deps/lucide-static/LICENSE PROPERTIES QT_RESOURCE_ALIAS icons-LICENSE)
qt_add_resources(brivel_app brivel_symbol_table
  PREFIX /brivel
  FILES ${CMAKE_CURRENT_SOURCE_DIR}/symbols.json ${PROJECT_SOURCE_DIR}/deps/lucide-static/LICENSE)
