# The WAV reader's tests write files of every layout with libsndfile too.
if(TARGET tst_wavsource)
    target_link_libraries(tst_wavsource PRIVATE PkgConfig::SNDFILE)
endif()
