# Device tasks from the paired computer and the merge of sync results, over
# the hub double, the keychain and real files.
foreach(name tst_viewmodel_devicetasks tst_viewmodel_merge)
  brivel_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewModelRig.h
    LIBS brivel_chat brivel_hubdouble
    TIMEOUT 300)
endforeach()
