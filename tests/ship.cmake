# Tests of what ships: the set-up scripts, the package, the screenshots and the
# Wireshark dissector. They run the scripts and tools for real.

# The set-up scripts' choices (tests/ship/setup-scripts.sh CASE).
foreach(case deps-server-answers deps-no-server deps-pipewire deps-would-remove deps-apt-refuses
        deps-nothing-missing deps-user-without-sudo deps-user-with-sudo deps-user-sudo-refuses
        sound-private sound-keeps-traps sound-beside-session sound-owner-killed)
    add_test(NAME ship_scripts_${case}
        COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ship/setup-scripts.sh ${PROJECT_SOURCE_DIR} ${case})
    set_tests_properties(ship_scripts_${case} PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION "^SKIP:")
endforeach()

# The Debian packages that this build makes, checked, installed and started
# (tests/ship/package.sh); dormikon-cli's dependency closure holds no
# display, widget or sound library. A build without the window makes
# dormikon-cli alone.
set(ship_packages dormikon-cli)
set(ship_closure --closure)
if(TARGET dormikon-configurator)
    list(APPEND ship_packages dormikon-configurator)
endif()
# A build without Debian's hardening flags (the sanitizer builds) makes
# packages whose only lintian remarks are those flags.
if(NOT DORMIKON_DEBIAN_BUILDFLAGS)
    list(APPEND ship_closure --unhardened)
endif()
add_test(NAME ship_package COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ship/package.sh ${ship_closure}
    --qt ${DORMIKON_QT} ${PROJECT_BINARY_DIR} ${ship_packages})
set_tests_properties(ship_package PROPERTIES TIMEOUT 300 RESOURCE_LOCK system-packages)

# The Wireshark dissector on a captured exchange with the simulator.
add_executable(tst_dissector ${CMAKE_CURRENT_SOURCE_DIR}/ship/tst_dissector.cpp)
target_link_libraries(tst_dissector PRIVATE dormikon_testsupport)
add_test(NAME tst_dissector COMMAND tst_dissector)
set_tests_properties(tst_dissector PROPERTIES TIMEOUT 300
    SKIP_REGULAR_EXPRESSION "SKIP   : tst_Dissector::initTestCase")

# The guide's screenshots, made by scripts/screenshots.sh into a temporary folder.
add_test(NAME ship_screenshots
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/ship/screenshots.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
set_tests_properties(ship_screenshots PROPERTIES TIMEOUT 300)
