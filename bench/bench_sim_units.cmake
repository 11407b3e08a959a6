# The many-unit simulator benchmark drives the simulator through the tests'
# process helper.
if(TARGET bench_sim_units AND TARGET dormikon_testsupport)
    target_link_libraries(bench_sim_units PRIVATE dormikon_testsupport)
elseif(TARGET bench_sim_units)
    message(STATUS "bench_sim_units needs the test support library (BUILD_TESTING); not built")
    set_target_properties(bench_sim_units PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
