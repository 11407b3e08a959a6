# The toolkit translation test runs with a German system locale, so that the
# start-up's choice for the system's locale shows.
if(TARGET tst_toolkittranslator)
    set_tests_properties(tst_toolkittranslator PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=de_DE.UTF-8;LANG=de_DE.UTF-8;LANGUAGE=")
endif()
