# Input: keys to avatar motion through the physics world, picking, clicks
# and camera modes.
quelora_test(world_input_test SOURCES input/WorldInputTest.cpp
  LIBS quelora_world quelora_world_test_leaks quelora_test_recording_device yaml-cpp)

# The handlers' uploads and avatar clicks against the loopback test server.
if(TARGET quelora_testserver)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BUILD_INPUT_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  quelora_test(world_build_input_session_test
    SOURCES input/BuildInputSessionTest.cpp
    LIBS quelora_world quelora_world_test_leaks quelora_testserver quelora_test_testserver quelora_test_recording_device yaml-cpp
         PkgConfig::BUILD_INPUT_TEST_GLIB
    THREADED TIMEOUT 300)
endif()
