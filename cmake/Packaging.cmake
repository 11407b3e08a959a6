# The Debian package (cpack -G DEB in the build folder): the configurator, the
# simulator, the command-line program, the desktop entry, icon and AppStream
# file (install rules in app/, tools/ and tools/cli/), the operator's guide and
# the Wireshark dissector.

install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/dormikon-configurator OPTIONAL)
install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/dormikon.lua
    DESTINATION ${CMAKE_INSTALL_DATADIR}/dormikon-configurator/wireshark OPTIONAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME dormikon-configurator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Dormikon)
set(CPACK_PACKAGE_CONTACT "Dormikon Configurator developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "bench tool for IP door phones")
set(CPACK_PACKAGE_DESCRIPTION "Dormikon Конфигуратор listens for door-phone registrations on UDP, shows the
registered unit and runs its commands (version, control, network settings,
MAC change, firmware loading), with a two-way audio link. The package also
holds dormikon-cli, which runs every command without a window, for scripts
and for many units at once, and dormikon-doorphone-sim, a command-line door
phone.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries come from dpkg-shlibdeps; what the program loads or runs
# without linking it is named here: arp (net-tools), Qt's own texts in the
# operator's language and, with Qt 5, Qt's sound plugins. Qt 6's multimedia
# plays through PulseAudio itself (libpulse0, which its library links; no
# GStreamer or FFmpeg plugin is loaded for sound cards), but its X platform
# plugin is a package of its own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
if(DORMIKON_QT STREQUAL "6")
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, net-tools, qt6-translations-l10n")
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5multimedia5-plugins, net-tools, qttranslations5-l10n")
endif()
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "sox, tshark")
include(CPack)
