# The event list benchmark keeps its settings store in a temporary folder as
# the window tests do, with their helper from the test build.
if(TARGET bench_eventlog)
    if(TARGET dormikon_testsupport)
        target_link_libraries(bench_eventlog PRIVATE dormikon_testsupport)
    else()
        message(STATUS "bench_eventlog needs the test build (BUILD_TESTING); not built")
        set_target_properties(bench_eventlog PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endif()
