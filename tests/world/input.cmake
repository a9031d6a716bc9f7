# Input: keys to avatar motion through the physics world, picking, clicks
# and camera modes.
quelora_test(world_input_test SOURCES input/WorldInputTest.cpp
  LIBS quelora_world quelora_world_test_leaks quelora_test_recording_device yaml-cpp)
