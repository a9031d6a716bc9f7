# Terrain: tiles built per second and the frame cost of visible tiles.
quelora_bench(terrain_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/TerrainBench.cpp
  LIBS quelora_engine)
