# The scene: layers, culling, ordering, handles, frame passes; the draw-state warm-up.
quelora_test(engine_scene_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/scene/SceneTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scene/DrawStateWarmUpTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

# The same under threads: frames against loader-thread changes (TSan build too).
quelora_test(engine_scene_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scene/SceneThreadsTest.cpp
  LIBS quelora_engine quelora_test_recording_device
  THREADED)

# Pixels of models drawn through the scene by the OpenGL 4 device on llvmpipe.
if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(engine_scene_pixel_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/scene/ScenePixelTest.cpp
    LIBS quelora_engine quelora_gl4 quelora_test_gl4 quelora_test_gpu quelora_test_devicebed
    # The OpenGL 4 test fixture reads the device's own state.
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(engine_scene_pixel_test quelora_gl4_resources)
endif()
