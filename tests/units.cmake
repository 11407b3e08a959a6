# The tests of many units and of settings files run the command-line program
# of cli.cmake (the copy that carries the synthetic firmware images).
foreach(test tst_netsettingsprofile tst_provisioning)
    if(TARGET ${test})
        target_compile_definitions(${test} PRIVATE
            DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
        add_dependencies(${test} dormikon-cli-testimages)
    endif()
    # The build's own program, which carries no image unless one was given.
    if(TARGET ${test} AND test STREQUAL "tst_provisioning")
        target_compile_definitions(${test} PRIVATE
            DORMIKON_BUILD_CLI_PATH="$<TARGET_FILE:dormikon-cli>")
        add_dependencies(${test} dormikon-cli)
    endif()
endforeach()
