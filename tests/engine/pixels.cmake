# Pixels of the engine's own drawing (sky, terrain, debug text) on the
# OpenGL 4 device over Mesa llvmpipe.
if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(engine_pixel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/pixels/EnginePixelTest.cpp
    LIBS quelora_engine quelora_gl4 quelora_test_gpu
    # The OpenGL 4 test fixture reads the device's own state.
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(engine_pixel_test quelora_gl4_resources)
endif()
