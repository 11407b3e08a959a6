# The parallel flashing benchmark runs the command-line program of the test
# build (it carries the synthetic images) against simulators.
if(TARGET bench_cli_parallel)
    if(TARGET dormikon-cli-testimages AND TARGET dormikon_testsupport)
        target_link_libraries(bench_cli_parallel PRIVATE dormikon_testsupport)
        target_compile_definitions(bench_cli_parallel PRIVATE
            DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
        add_dependencies(bench_cli_parallel dormikon-cli-testimages)
    else()
        message(STATUS "bench_cli_parallel needs the test build (BUILD_TESTING); not built")
        set_target_properties(bench_cli_parallel PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endif()
