# Synthetic firmware images for the firmware tests and benchmark, generated at
# build time and compiled in as ":/firmware/<name>". Only test programs carry
# them; the configurator itself carries what DORMIKON_FIRMWARE_DIR supplies.
#
# Two resource sets with the same paths: firmware_test (the expected sizes)
# and firmware_wrongsize (each image one byte off). A test picks one with
# Q_CLEANUP_RESOURCE/Q_INIT_RESOURCE, or neither to look like a build
# without images.

add_executable(dormikon_make_firmware_images ${CMAKE_CURRENT_SOURCE_DIR}/firmware/makeimages.cpp)
set_target_properties(dormikon_make_firmware_images PROPERTIES
    AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)

function(dormikon_firmware_image_set set_name target)
    set(dir ${CMAKE_CURRENT_BINARY_DIR}/${set_name})
    set(images "")
    set(entries "")
    foreach(name dormikon_1_2.bin dormikon_3_4.bin dormikon_5_6.bin dormikon_7.bin)
        list(APPEND images ${dir}/${name})
        string(APPEND entries "        <file alias=\"${name}\">${dir}/${name}</file>\n")
    endforeach()

    add_custom_command(
        OUTPUT ${images}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
        COMMAND dormikon_make_firmware_images ${dir} ${ARGN}
        DEPENDS dormikon_make_firmware_images
        COMMENT "Generating the firmware images ${set_name}"
        VERBATIM)

    set(qrc ${CMAKE_CURRENT_BINARY_DIR}/${set_name}.qrc)
    file(WRITE ${qrc}.in
"<!DOCTYPE RCC><RCC version=\"1.0\">
    <qresource prefix=\"/firmware\">
${entries}    </qresource>
</RCC>
")
    configure_file(${qrc}.in ${qrc} COPYONLY)
    qt_add_resources(sources ${qrc})
    set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS "${images}")

    # An object library, so that every program linking it keeps the resource.
    add_library(${target} OBJECT ${sources})
    target_link_libraries(${target} PUBLIC Qt::Core)
    set_target_properties(${target} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()

dormikon_firmware_image_set(firmware_test dormikon_test_firmware_images)
dormikon_firmware_image_set(firmware_wrongsize dormikon_test_firmware_images_wrongsize --wrong-size)

if(TARGET tst_firmware)
    target_link_libraries(tst_firmware PRIVATE dormikon_test_firmware_images
        dormikon_test_firmware_images_wrongsize)
endif()
# The status bar's test runs whole transfers with the good set only.
if(TARGET tst_statusbar)
    target_link_libraries(tst_statusbar PRIVATE dormikon_test_firmware_images)
endif()
