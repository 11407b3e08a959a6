# The command-line program's tests run a copy of it that carries the synthetic
# firmware images of firmware.cmake instead of the configurator's.
add_executable(dormikon-cli-testimages ${PROJECT_SOURCE_DIR}/tools/cli/main.cpp)
target_link_libraries(dormikon-cli-testimages PRIVATE dormikon_cli dormikon_test_firmware_images)
if(TARGET tst_cli)
    target_compile_definitions(tst_cli PRIVATE
        DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
    add_dependencies(tst_cli dormikon-cli-testimages)
    # The tool's own texts as the test expects them, whatever the user's locale.
    set_property(TEST tst_cli APPEND PROPERTY ENVIRONMENT "LC_ALL=C.UTF-8")
endif()
