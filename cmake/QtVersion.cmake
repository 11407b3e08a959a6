# The Qt the program is built with: DORMIKON_QT=5 (the default, the packaged
# build) or 6. Both provide the version-less targets (Qt::Core, Qt::Widgets, ...)
# that every target here links, so nothing else names a Qt version. Without
# the window (DORMIKON_GUI off) neither Gui nor Widgets is needed.
set(DORMIKON_QT 5 CACHE STRING "Qt major version to build with: 5 or 6")
set_property(CACHE DORMIKON_QT PROPERTY STRINGS 5 6)
set(DORMIKON_QT_COMPONENTS Core Network Multimedia DBus Test)
if(DORMIKON_GUI)
    list(APPEND DORMIKON_QT_COMPONENTS Gui Widgets)
endif()
if(DORMIKON_QT STREQUAL "5")
    find_package(Qt5 5.15 REQUIRED COMPONENTS ${DORMIKON_QT_COMPONENTS})
elseif(DORMIKON_QT STREQUAL "6")
    find_package(Qt6 6.4 REQUIRED COMPONENTS ${DORMIKON_QT_COMPONENTS})
else()
    message(FATAL_ERROR "DORMIKON_QT is ${DORMIKON_QT}: it must be 5 or 6")
endif()
message(STATUS "Building with Qt ${DORMIKON_QT} (${Qt${DORMIKON_QT}_VERSION})")
