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
  LIBS quelora_objects PkgConfig::OBJECTS_TEST_MINIZIP quelora_test_recording_device)

# The desktop launcher of the url command, against a stand-in opener.
quelora_test(objects_url_launcher_test
  SOURCES ${objects_commands_dir}/UrlLauncherTest.cpp
  LIBS quelora_objects
  THREADED)
