# The firmware benchmark runs the window against the simulator with the
# synthetic test images; both come with the test build.
if(TARGET bench_firmware)
    if(TARGET dormikon_test_firmware_images AND TARGET dormikon_testsupport)
        target_link_libraries(bench_firmware PRIVATE dormikon_testsupport
            dormikon_test_firmware_images)
    else()
        message(STATUS "bench_firmware needs the test build (BUILD_TESTING); not built")
        set_target_properties(bench_firmware PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endif()
