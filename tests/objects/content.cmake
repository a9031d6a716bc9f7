# World content objects: the object dumps (propdump and tab-separated),
# object groups, object sounds, particle emitter objects and the terrain.
set(objects_content_dir ${CMAKE_CURRENT_LIST_DIR}/content)
quelora_test(objects_dumps_test SOURCES ${objects_content_dir}/DumpsTest.cpp LIBS quelora_objects)
quelora_fuzzer(objects_propdump SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_propdump.cpp LIBS quelora_objects
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/propdump)
quelora_fuzzer(objects_tsv SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_object_tsv.cpp LIBS quelora_objects
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/object_tsv)
quelora_test(objects_emitters_test SOURCES ${objects_content_dir}/EmittersTest.cpp
  LIBS quelora_objects quelora_test_recording_device quelora_test_http PkgConfig::OBJECTS_TEST_MINIZIP)
quelora_test(objects_groups_test SOURCES ${objects_content_dir}/GroupsTest.cpp
  LIBS quelora_objects quelora_test_http PkgConfig::OBJECTS_TEST_MINIZIP THREADED TIMEOUT 240)
quelora_test(objects_sounds_test SOURCES ${objects_content_dir}/SoundsTest.cpp
  LIBS quelora_objects quelora_test_http PkgConfig::OBJECTS_TEST_MINIZIP THREADED TIMEOUT 240)
# Heard through OpenAL Soft's wave-file output (the test sets the driver).
quelora_test(objects_sound_wave_test SOURCES ${objects_content_dir}/SoundWaveTest.cpp
  LIBS quelora_objects quelora_test_http PkgConfig::OBJECTS_TEST_MINIZIP TIMEOUT 240)
quelora_test(objects_terrain_test SOURCES ${objects_content_dir}/TerrainTest.cpp
  LIBS quelora_objects quelora_test_recording_device quelora_test_http PkgConfig::OBJECTS_TEST_MINIZIP)
