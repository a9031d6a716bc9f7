# The building tools' input handlers of paths and the terrain.
quelora_test(objects_build_input_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/building/BuildInputHandlersTest.cpp
  LIBS quelora_objects quelora_test_recording_device quelora_test_http PkgConfig::OBJECTS_TEST_MINIZIP)
