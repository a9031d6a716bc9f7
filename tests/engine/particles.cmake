# Particle emitters: settings, the generic emitter and the single sprite,
# through the recording device (buffers made on a loader thread or not).
quelora_test(engine_particles_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/particles/ParticleEmitterTest.cpp
  LIBS quelora_engine quelora_test_recording_device
  THREADED)

# Particles on the OpenGL 4 device over Mesa llvmpipe.
if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(engine_particles_pixel_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/particles/ParticlePixelTest.cpp
    LIBS quelora_engine quelora_gl4 quelora_test_gl4 quelora_test_gpu quelora_test_devicebed
    # The OpenGL 4 test fixture reads the device's own state.
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(engine_particles_pixel_test quelora_gl4_resources)
endif()
