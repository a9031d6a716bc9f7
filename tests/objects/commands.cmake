# The action commands on standard objects: a table per command family
# through a logging mesh and a world double.
set(objects_commands_dir ${CMAKE_CURRENT_SOURCE_DIR}/commands)
quelora_test(objects_commands_test
  SOURCES
    ${objects_commands_dir}/ColourCommandsTest.cpp
    ${objects_commands_dir}/SurfaceCommandsTest.cpp
    ${objects_commands_dir}/MotionCommandsTest.cpp
    ${objects_commands_dir}/StateCommandsTest.cpp
    ${objects_commands_dir}/TextureAnimationCommandsTest.cpp
    ${objects_commands_dir}/AttachmentCommandsTest.cpp
    ${objects_commands_dir}/WebPageBudgetTest.cpp
  LIBS quelora_objects PkgConfig::OBJECTS_TEST_MINIZIP quelora_test_recording_device)

# Commands from loader threads while frames run (ThreadSanitizer).
quelora_test(objects_commands_threads_test
  SOURCES ${objects_commands_dir}/CommandThreadsTest.cpp
  LIBS quelora_objects PkgConfig::OBJECTS_TEST_MINIZIP quelora_test_recording_device
  THREADED TIMEOUT 600)

# The desktop launcher of the url command, against a stand-in opener.
quelora_test(objects_url_launcher_test
  SOURCES ${objects_commands_dir}/UrlLauncherTest.cpp
  LIBS quelora_objects
  THREADED)
# Stands in for the opener there and lists the descriptors it was given.
add_executable(quelora-test-descriptor-lister ${objects_commands_dir}/descriptor_lister.cpp)
target_link_libraries(quelora-test-descriptor-lister PRIVATE quelora_options)
add_dependencies(objects_url_launcher_test quelora-test-descriptor-lister)

# Action commands end to end on the OpenGL 4 device over Mesa llvmpipe.
if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(objects_commands_pixel_test
    SOURCES
      ${objects_commands_dir}/CommandsPixelTest.cpp
    LIBS quelora_objects quelora_gl4 quelora_test_gl4 quelora_test_gpu quelora_test_devicebed quelora_test_recording_device PkgConfig::OBJECTS_TEST_MINIZIP
    # The OpenGL 4 test fixture reads the device's own state.
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(objects_commands_pixel_test quelora_gl4_resources)
endif()

# Any action text through every command on standard objects.
quelora_fuzzer(objects_action_commands
  SOURCES ${objects_commands_dir}/fuzz/fuzz_action_commands.cpp
  LIBS quelora_objects PkgConfig::OBJECTS_TEST_MINIZIP quelora_test_recording_device
  CORPUS ${objects_commands_dir}/fuzz/corpus/action_commands)
