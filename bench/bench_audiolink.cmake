# The audio link benchmark shares the WAV and tone helpers of the audio tests,
# which come with the test build.
if(TARGET bench_audiolink)
    if(TARGET dormikon_testsupport)
        target_link_libraries(bench_audiolink PRIVATE dormikon_testsupport)
    else()
        message(STATUS "bench_audiolink needs the test build (BUILD_TESTING); not built")
        set_target_properties(bench_audiolink PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endif()
