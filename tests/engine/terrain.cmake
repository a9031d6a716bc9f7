# Terrain: the tile cache on disk, the tile reader's fuzz target, and the
# terrain engine (height field, tiles, grid, height queries, device buffers).
quelora_test(engine_terrain_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/terrain/TerrainStorageTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/terrain/TerrainTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

quelora_fuzzer(terrain_tile
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_terrain_tile.cpp
  LIBS quelora_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/terrain_tile)
