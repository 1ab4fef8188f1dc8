# The model store: descriptor, progress text, digest, part bookkeeping,
# mirror ordering, the ranged download and the install/upgrade run, against
# loopback mirrors.
set(modelstore_dir ${CMAKE_CURRENT_LIST_DIR}/modelstore)
brivel_add_test(NAME tst_modelstore_units
  SOURCES ${modelstore_dir}/tst_modelstore_units.cpp
  LIBS brivel_ondevice)
brivel_add_test(NAME tst_modeldownload
  SOURCES ${modelstore_dir}/tst_modeldownload.cpp
  LIBS brivel_ondevice TIMEOUT 300)
brivel_add_test(NAME tst_modelstore
  SOURCES ${modelstore_dir}/tst_modelstore.cpp
  LIBS brivel_ondevice TIMEOUT 600)
