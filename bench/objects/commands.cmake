# The action commands: create texts through the real handlers, commands by
# name to many objects; a recording world and device from the tests.
if(TARGET quelora_test_recording_device)
  quelora_bench(objects_commands_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommandsBench.cpp
    LIBS quelora_objects quelora_test_recording_device PkgConfig::OBJECTS_BENCH_MINIZIP)
endif()
# The web page budget's frame with many waiting pages.
quelora_bench(objects_web_pages_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/WebPageBudgetBench.cpp
  LIBS quelora_objects)
