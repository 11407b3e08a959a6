# The Debian packages (cpack in the build folder, or the target `package`;
# scripts/package.sh builds what they need first):
# - dormikon-configurator: the window, its desktop entry, icon and AppStream
#   file (install rules in app/), the operator's guide and the Wireshark
#   dissector;
# - dormikon-cli: the command-line program and the door-phone simulator
#   (tools/), which use no widgets, with the completion of dormikon-cli.
# A build without the window makes only dormikon-cli. Each package has its
# manual pages (help2man from the programs' --help), copyright and changelog.
# The binaries are built with Debian's hardening flags
# (cmake/DebianBuildFlags.cmake) and stripped as Debian strips them
# (cmake/PackageStrip.cmake).

set(DORMIKON_MAINTAINER "Dormikon Configurator developers <configurator@dormikon.example.org>")
set(DORMIKON_HOMEPAGE "https://dormikon.example.org/configurator/")
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(man_dir ${PROJECT_BINARY_DIR}/man)
set(DORMIKON_PACKAGE_COMPONENTS cli)
if(TARGET dormikon-configurator)
    list(APPEND DORMIKON_PACKAGE_COMPONENTS configurator)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dormikon-configurator
    COMPONENT configurator OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/dormikon.lua
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dormikon-configurator/wireshark
    COMPONENT configurator OPTIONAL)
install(FILES ${packaging_dir}/dormikon-cli.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME dormikon-cli COMPONENT cli)

# The changelog, compressed as Debian wants it (gzip -9n: no name, no time).
# Its newest entry is this version.
file(STRINGS ${packaging_dir}/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^dormikon-configurator \\(${PROJECT_VERSION}\\) ")
    message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION} at its top")
endif()
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND gzip -9n -c ${packaging_dir}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${packaging_dir}/changelog VERBATIM)
set(package_docs ${PROJECT_BINARY_DIR}/changelog.gz)

# Manual pages: help2man reads each program's --help (dormikon-cli's with
# every command's options, packaging/cli-help.sh) and adds the sections of
# packaging/PROGRAM.h2m.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
    message(STATUS "help2man not found: no manual pages (apt-get install help2man)")
endif()
function(dormikon_manual_page program component name)
    if(NOT HELP2MAN OR NOT TARGET ${program})
        return()
    endif()
    set(page ${man_dir}/${program}.1)
    set(run $<TARGET_FILE:${program}>)
    set(environment)
    if(program STREQUAL "dormikon-cli")
        set(run ${packaging_dir}/cli-help.sh)
        set(environment DORMIKON_CLI=$<TARGET_FILE:${program}>)
    endif()
    add_custom_command(OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
        COMMAND ${CMAKE_COMMAND} -E env ${environment} QT_QPA_PLATFORM=offscreen
            ${HELP2MAN} --no-info --section=1 --name=${name}
            "--version-string=${program} ${PROJECT_VERSION}"
            --include=${packaging_dir}/${program}.h2m --output=${page} ${run}
        COMMAND gzip -9nf ${page}
        DEPENDS ${program} ${packaging_dir}/${program}.h2m ${packaging_dir}/cli-help.sh
        VERBATIM)
    set_property(GLOBAL APPEND PROPERTY DORMIKON_MANUAL_PAGES ${page}.gz)
    install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()
dormikon_manual_page(dormikon-configurator configurator "bench tool for Dormikon IP door phones")
dormikon_manual_page(dormikon-cli cli "runs the commands of Dormikon IP door phones without a window")
dormikon_manual_page(dormikon-doorphone-sim cli "a simulated Dormikon IP door phone")
get_property(manual_pages GLOBAL PROPERTY DORMIKON_MANUAL_PAGES)
add_custom_target(dormikon_package_files ALL DEPENDS ${package_docs} ${manual_pages})

foreach(component ${DORMIKON_PACKAGE_COMPONENTS})
    if(component STREQUAL "cli")
        set(package dormikon-cli)
    else()
        set(package dormikon-configurator)
    endif()
    install(FILES ${packaging_dir}/copyright ${package_docs}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dormikon-configurator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Dormikon)
set(CPACK_PACKAGE_CONTACT "${DORMIKON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${DORMIKON_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DORMIKON_HOMEPAGE}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${DORMIKON_PACKAGE_COMPONENTS})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries come from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/PackageStrip.cmake)

set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_NAME dormikon-configurator)
set(CPACK_COMPONENT_CONFIGURATOR_DESCRIPTION "bench tool for IP door phones
Dormikon Конфигуратор listens for door-phone registrations on UDP, shows the
registered unit and runs its commands (version, control, network settings,
MAC change, firmware loading), with a two-way audio link. The package holds
the window, its operator's guide and a Wireshark dissector of the protocol.
The command-line program and the door-phone simulator are in dormikon-cli.")
# What the window loads or runs without linking it: arp (net-tools), Qt's own
# texts in the operator's language and, with Qt 5, Qt's sound plugins. Qt 6's
# multimedia plays through PulseAudio itself (libpulse0, which its library
# links; no GStreamer or FFmpeg plugin is loaded for sound cards), but its X
# platform plugin is a package of its own.
if(DORMIKON_QT STREQUAL "6")
    set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS "qt6-qpa-plugins, net-tools, qt6-translations-l10n")
else()
    set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_DEPENDS "libqt5multimedia5-plugins, net-tools, qttranslations5-l10n")
endif()
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_CONFIGURATOR_PACKAGE_SUGGESTS "dormikon-cli, tshark")

set(CPACK_DEBIAN_CLI_PACKAGE_NAME dormikon-cli)
set(CPACK_COMPONENT_CLI_DESCRIPTION "command-line tool and simulator for IP door phones
dormikon-cli runs every command of the Dormikon configurator without a
window (version, control, network settings, MAC change, firmware loading
with read-back verification), for scripts and for many units at once.
dormikon-doorphone-sim is a command-line door phone that registers, answers
commands and streams audio, for tests and for benches without hardware.
Neither needs a display or a sound server.")
set(CPACK_DEBIAN_CLI_PACKAGE_SUGGESTS "dormikon-configurator, sox, tshark")
include(CPack)
