# The parallel flashing, provisioning and many-unit benchmarks run the
# command-line program of the test build (it carries the synthetic images)
# against simulators.
foreach(bench bench_cli_parallel bench_provisioning bench_units_cli)
    if(NOT TARGET ${bench})
        continue()
    endif()
    if(TARGET dormikon-cli-testimages AND TARGET dormikon_testsupport)
        target_link_libraries(${bench} PRIVATE dormikon_testsupport)
        target_compile_definitions(${bench} PRIVATE
            DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
        add_dependencies(${bench} dormikon-cli-testimages)
    else()
        message(STATUS "${bench} needs the test build (BUILD_TESTING); not built")
        set_target_properties(${bench} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endforeach()
