# The scene's per-frame culling and sorting, and memory per additional object.
if(TARGET quelora_test_recording_device)
  quelora_bench(scene_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/SceneBench.cpp
    LIBS quelora_engine quelora_test_recording_device)
endif()
