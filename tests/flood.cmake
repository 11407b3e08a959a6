# The flood test measures with the benchmarks' helpers.
if(TARGET tst_flood)
    target_include_directories(tst_flood PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endif()
