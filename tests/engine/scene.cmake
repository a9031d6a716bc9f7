# The scene: layers, culling, ordering, handles, frame passes.
quelora_test(engine_scene_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scene/SceneTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

# The same under threads: frames against loader-thread changes (TSan build too).
quelora_test(engine_scene_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene/SceneThreadsTest.cpp
  LIBS quelora_engine quelora_test_recording_device
  THREADED)
