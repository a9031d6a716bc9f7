# Frame CPU cost of 100 animated avatars (RWX and MD5) in view, on a device
# that draws nothing.
quelora_bench(avatar_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/AvatarBench.cpp
  LIBS quelora_objects PkgConfig::OBJECTS_BENCH_MINIZIP)
