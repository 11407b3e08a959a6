# tst_focus runs itself under xvfb-run with openbox; it takes turns with the
# other tests that do (two xvfb-run -a started at once may pick one display).
if(TEST tst_focus)
    set_property(TEST tst_focus APPEND PROPERTY RESOURCE_LOCK xvfb-display)
endif()
