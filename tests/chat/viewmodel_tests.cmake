# The view model: start-up and state, settings, model control, saving and
# sync, over real parts (hub double, keychain, model store, files).
foreach(name tst_viewmodel_state tst_viewmodel_settings tst_viewmodel_model tst_viewmodel_sync
    tst_viewmodel_saving)
  brivel_add_test(NAME ${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/ViewModelRig.h
    LIBS brivel_chat brivel_hubdouble
    TIMEOUT 300)
endforeach()
