# World content figures: object dumps and terrain regions with their bodies.
if(TARGET quelora_test_recording_device)
  quelora_bench(objects_content_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ContentBench.cpp
    LIBS quelora_objects PkgConfig::OBJECTS_BENCH_MINIZIP)
endif()
