# tst_highdpi runs itself under xvfb-run, as the screenshots test does; two
# xvfb-run -a started at once may pick the same display, so they take turns.
foreach(name tst_highdpi ship_screenshots)
    if(TEST ${name})
        set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK xvfb-display)
    endif()
endforeach()
