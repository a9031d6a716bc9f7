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
