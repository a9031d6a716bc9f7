# OBJ loading against libassimp on Debian's real OBJ files (assimp is used
# here only, as the peer the figure is measured against).
find_package(assimp CONFIG QUIET)
if(assimp_FOUND)
  quelora_bench(obj_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ObjBench.cpp
    LIBS quelora_engine assimp::assimp)
endif()
