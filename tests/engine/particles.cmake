# Particle emitters: settings, the generic emitter and the single sprite,
# through the recording device (buffers made on a loader thread or not).
quelora_test(engine_particles_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/particles/ParticleEmitterTest.cpp
  LIBS quelora_engine quelora_test_recording_device
  THREADED)
