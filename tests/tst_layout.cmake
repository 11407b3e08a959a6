# tst_layout runs each case under an xvfb-run of its own; like the other
# xvfb-run tests it takes turns for the display.
if(TEST tst_layout)
    set_property(TEST tst_layout APPEND PROPERTY RESOURCE_LOCK xvfb-display)
endif()
