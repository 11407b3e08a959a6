# The provisioning benchmark runs the command-line program of the test build
# against simulators, with the tests' ARP stub.
if(TARGET bench_provisioning)
    if(TARGET dormikon-cli-testimages AND TARGET dormikon_testsupport)
        target_link_libraries(bench_provisioning PRIVATE dormikon_testsupport)
        target_compile_definitions(bench_provisioning PRIVATE
            DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
        add_dependencies(bench_provisioning dormikon-cli-testimages)
    else()
        message(STATUS "bench_provisioning needs the test build (BUILD_TESTING); not built")
        set_target_properties(bench_provisioning PROPERTIES EXCLUDE_FROM_ALL ON)
    endif()
endif()
