# The parallel flashing and many-unit benchmarks run the command-line program
# of the test build (it carries the synthetic images) against simulators.
foreach(name bench_cli_parallel bench_units_cli)
    if(NOT TARGET ${name})
        continue()
    endif()
    if(TARGET dormikon-cli-testimages AND TARGET dormikon_testsupport)
        target_link_libraries(${name} PRIVATE dormikon_testsupport)
        target_compile_definitions(${name} PRIVATE
            DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
        add_dependencies(${name} dormikon-cli-testimages)
    else()
        message(STATUS "${name} needs the test build (BUILD_TESTING); not built")
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endforeach()
