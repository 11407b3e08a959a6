# Benchmarks that share helpers of the test build (the audio link benchmark its
# WAV and tone helpers, the event list benchmark its settings setup, the
# whole-program, flood and many-unit window benchmarks their window fixture,
# the many-unit simulator benchmark its simulator process).
foreach(name bench_audiolink bench_eventlog bench_flood bench_responsiveness bench_sim_units
        bench_units_window)
    if(NOT TARGET ${name})
        continue()
    endif()
    if(TARGET dormikon_testsupport)
        target_link_libraries(${name} PRIVATE dormikon_testsupport)
    else()
        message(STATUS "${name} needs the test build (BUILD_TESTING); not built")
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endforeach()
