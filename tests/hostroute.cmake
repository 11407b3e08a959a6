# The host route tests skip as a whole when no private network namespace can
# be made (and fail instead when CI=true); show that as a skipped test.
if(TARGET tst_hostroute)
    set_tests_properties(tst_hostroute PROPERTIES
        SKIP_REGULAR_EXPRESSION "SKIP   : tst_HostRoute::initTestCase")
endif()
