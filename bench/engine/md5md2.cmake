# MD5 and MD2 loading on the real files of Debian's assimp-testmodels, timed
# against libassimp reading the same files in the same process; CPU
# skinning per vertex.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ASSIMP IMPORTED_TARGET assimp)
if(ASSIMP_FOUND AND TARGET quelora_test_recording_device)
  quelora_bench(md5md2_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ModelLoadBench.cpp
    LIBS quelora_engine quelora_test_recording_device PkgConfig::ASSIMP)
endif()
