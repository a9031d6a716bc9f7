# The universe session's parts: teleport history and object streaming.
quelora_test(teleport_history_test SOURCES TeleportHistoryTest.cpp LIBS quelora_world)
quelora_test(object_streaming_test SOURCES ObjectStreamingTest.cpp LIBS quelora_world)

# The universe session against the loopback test server over TLS.
if(TARGET quelora_testserver)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UNIVERSE_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  quelora_test(universe_test
    SOURCES UniverseTest.cpp ${CMAKE_SOURCE_DIR}/tests/netsdk/testserver_support.cpp
    LIBS quelora_world quelora_testserver quelora_test_recording_device yaml-cpp PkgConfig::UNIVERSE_TEST_GLIB
    THREADED TIMEOUT 300)
endif()
