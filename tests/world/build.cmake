# The building tools: selection maths, undo, editors, validation and object
# groups on a world without a network; a building session against the
# loopback test server.
quelora_test(world_build_tools_test SOURCES BuildToolsTest.cpp LIBS ${world_test_libs})
if(TARGET quelora_testserver)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BUILD_SESSION_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  quelora_test(world_build_session_test
    SOURCES BuildSessionTest.cpp
    LIBS ${world_test_libs} quelora_testserver quelora_test_testserver PkgConfig::BUILD_SESSION_TEST_GLIB
    THREADED TIMEOUT 300)
endif()

# Object group files from other users, loaded and saved back.
quelora_fuzzer(world_object_group SOURCES fuzz/fuzz_object_group.cpp
  LIBS quelora_world
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/object_group)
