# Tests of the universe and world messages and of the loopback test server.
# Included from tests/netsdk/CMakeLists.txt.
if(TARGET quelora_testserver)
  # Starts the loopback test server for the tests of every folder: compiled once.
  quelora_test_objects(quelora_test_testserver SOURCES testserver_support.cpp LIBS quelora_testserver)
  quelora_test(netsdk_testserver_test
    SOURCES testserver_test.cpp testserver_raw_client.cpp
    LIBS quelora_testserver quelora_test_testserver
    THREADED TIMEOUT 300)
  quelora_test(netsdk_testserver_program_test SOURCES testserver_program_test.cpp LIBS quelora_testserver THREADED)
endif()

if(TARGET quelora_testserver AND TARGET quelora_netsdk)
  quelora_test(netsdk_msgs_scenario_test
    SOURCES msgs_scenario_test.cpp
    LIBS quelora_netsdk quelora_testserver quelora_test_testserver
    THREADED TIMEOUT 300)
endif()

if(TARGET quelora_testserver AND TARGET quelora_netsdk)
  quelora_test(netsdk_tls_upgrade_test
    SOURCES tls_upgrade_test.cpp ${CMAKE_SOURCE_DIR}/tests/support/netsdk/MitmRelay.cpp
    LIBS quelora_netsdk quelora_testserver quelora_test_testserver
    THREADED TIMEOUT 300)
endif()

if(TARGET quelora_testserver AND TARGET quelora_netsdk)
  quelora_test(netsdk_receive_path_test
    SOURCES receive_path_test.cpp
    LIBS quelora_netsdk quelora_testserver quelora_test_testserver
    THREADED TIMEOUT 120)
endif()

if(TARGET quelora_netsdk)
  quelora_fuzzer(messages SOURCES fuzz_messages.cpp LIBS quelora_netsdk
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/messages)
endif()

if(TARGET quelora_netsdk)
  quelora_test(netsdk_msgs_wire_test SOURCES msgs_wire_test.cpp LIBS quelora_netsdk)
endif()
