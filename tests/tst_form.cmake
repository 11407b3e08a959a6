# tst_form builds the main window form directly; let AUTOUIC find the .ui that
# its ui_mainwindow.h include refers to.
set_property(TARGET tst_form PROPERTY AUTOUIC_SEARCH_PATHS ${PROJECT_SOURCE_DIR}/gui)
