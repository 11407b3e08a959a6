# The tests of many units and of settings files run the command-line program
# of cli.cmake (the copy that carries the synthetic firmware images).
foreach(test tst_netsettingsprofile tst_provisioning)
    if(TARGET ${test})
        target_compile_definitions(${test} PRIVATE
            DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
        add_dependencies(${test} dormikon-cli-testimages)
    endif()
endforeach()
