# Debian's compiler and linker flags (dpkg-buildflags, with every hardening
# feature: stack protector, fortified functions, read-only relocations bound
# at start), as a Debian package of this program is built. On by default for
# an optimized g++ build where dpkg-buildflags exists; a sanitizer or debug
# build goes without (the fortified functions need optimization). The
# optimization and debug flags stay those of CMAKE_BUILD_TYPE.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
set(default OFF)
if(DPKG_BUILDFLAGS AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize"
        AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
    set(default ON)
endif()
option(DORMIKON_DEBIAN_BUILDFLAGS "Build with Debian's hardening flags from dpkg-buildflags" ${default})
if(DORMIKON_DEBIAN_BUILDFLAGS)
    if(NOT DPKG_BUILDFLAGS)
        message(FATAL_ERROR "DORMIKON_DEBIAN_BUILDFLAGS needs dpkg-buildflags (apt-get install dpkg-dev)")
    endif()
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${kind}
            WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
        if(kind STREQUAL "LDFLAGS")
            add_link_options(${flags})
        else()
            add_compile_options(${flags})
        endif()
        message(STATUS "Debian build flags (${kind}): ${flags}")
    endforeach()
endif()
