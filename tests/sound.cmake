# The tests that check real sound devices take turns on the sound server:
# under a heavy parallel load its clients may fail to list the devices.
foreach(name tst_audiocards tst_audiolink tst_audiopage tst_connection tst_devicechanges
        tst_mainwindow tst_rememberedsettings tst_sounddevices)
    if(TARGET ${name})
        set_property(TEST ${name} APPEND PROPERTY RESOURCE_LOCK sound-server)
    endif()
endforeach()
