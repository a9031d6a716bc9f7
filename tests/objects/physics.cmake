# Physics of the local avatar: the sectored store, the character controller's
# walks against fixed geometry, bump events, picking, and registrations made
# from loader threads while the frame steps.
quelora_test(objects_physics_store_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/PhysicsWorldTest.cpp
  LIBS quelora_objects)
quelora_test(objects_physics_walk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/PhysicsWalkTest.cpp
  LIBS quelora_objects)
quelora_test(objects_physics_bump_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/BumpTest.cpp
  LIBS quelora_objects)
quelora_test(objects_physics_pick_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/PickTest.cpp
  LIBS quelora_objects)
quelora_test(objects_physics_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/PhysicsThreadsTest.cpp
  LIBS quelora_objects
  THREADED)
quelora_test(objects_standard_object_body_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/StandardObjectBodyTest.cpp
  LIBS quelora_objects PkgConfig::OBJECTS_TEST_MINIZIP
  THREADED)
quelora_test(objects_path_object_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/PathObjectTest.cpp
  LIBS quelora_objects quelora_test_recording_device PkgConfig::OBJECTS_TEST_MINIZIP
  THREADED)
quelora_test(objects_camera_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/physics/ObjectCameraTest.cpp
  LIBS quelora_objects)
quelora_fuzzer(objects_path_data SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_path_data.cpp LIBS quelora_objects
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/path_data)
quelora_fuzzer(objects_collision_mesh SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_collision_mesh.cpp
  LIBS quelora_objects CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/collision_mesh)
