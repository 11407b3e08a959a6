# The firmware transfer's tests carry the synthetic images of firmware.cmake.
if(TARGET tst_firmwaretransfer)
    target_link_libraries(tst_firmwaretransfer PRIVATE dormikon_test_firmware_images
        dormikon_test_firmware_images_wrongsize)
endif()
