# The many-unit test of the command-line program runs the copy of cli.cmake
# (the one that carries the synthetic firmware images), in a locale of its
# own texts.
if(TARGET tst_cliunits)
    target_compile_definitions(tst_cliunits PRIVATE
        DORMIKON_CLI_PATH="$<TARGET_FILE:dormikon-cli-testimages>")
    add_dependencies(tst_cliunits dormikon-cli-testimages)
    set_property(TEST tst_cliunits APPEND PROPERTY ENVIRONMENT "LC_ALL=C.UTF-8")
endif()
