# The on-device library may briefly hold headers only while its sources land.
set_target_properties(brivel_ondevice PROPERTIES LINKER_LANGUAGE CXX)
