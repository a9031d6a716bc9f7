# Avatars: the avatar list and its limits, avatar objects with their labels,
# animations blended by speed, the avatar manager, and labels drawn by the
# OpenGL 4 device; the avatar list reader's fuzz target.
quelora_test(objects_avatar_list_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/AvatarListTest.cpp
  LIBS quelora_objects)

quelora_fuzzer(objects_avatar_list
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/fuzz_avatar_list.cpp
  LIBS quelora_objects
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/avatar_list)

find_package(PkgConfig REQUIRED)
pkg_check_modules(AVATARS_TEST_MINIZIP REQUIRED IMPORTED_TARGET minizip)
# The avatar tests' models and fixtures, compiled once for every program below.
quelora_test_objects(quelora_test_avatars
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/AvatarTestSupport.cpp
  LIBS quelora_objects quelora_test_recording_device PkgConfig::AVATARS_TEST_MINIZIP)
quelora_test(objects_avatar_animation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/AvatarAnimationTest.cpp
  LIBS quelora_objects quelora_test_avatars quelora_test_recording_device PkgConfig::AVATARS_TEST_MINIZIP)
quelora_test(objects_avatar_object_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/AvatarObjectTest.cpp
  LIBS quelora_objects quelora_test_avatars quelora_test_recording_device PkgConfig::AVATARS_TEST_MINIZIP)
quelora_test(objects_avatar_manager_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/AvatarManagerTest.cpp
  LIBS quelora_objects quelora_test_avatars quelora_test_recording_device PkgConfig::AVATARS_TEST_MINIZIP)

# Name labels, chat bubbles and label blocks on the OpenGL 4 device over Mesa llvmpipe.
if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(objects_avatar_label_pixel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/LabelPixelTest.cpp
    LIBS quelora_objects quelora_test_avatars quelora_gl4 quelora_test_gpu PkgConfig::AVATARS_TEST_MINIZIP
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(objects_avatar_label_pixel_test quelora_gl4_resources)
  # Label blocks of a group of avatars through the avatar manager.
  quelora_test(objects_avatar_label_block_pixel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/LabelBlockPixelTest.cpp
    LIBS quelora_objects quelora_test_avatars quelora_gl4 quelora_test_gpu PkgConfig::AVATARS_TEST_MINIZIP
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(objects_avatar_label_block_pixel_test quelora_gl4_resources)
endif()

# Through the real object path, with loader, network and frame threads.
quelora_test(objects_avatar_loading_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/AvatarLoadingTest.cpp
  LIBS quelora_objects quelora_test_avatars quelora_test_recording_device quelora_test_http PkgConfig::AVATARS_TEST_MINIZIP
  THREADED TIMEOUT 240)

# When labels are rasterised, on the label rasteriser's thread.
quelora_test(objects_avatar_label_raster_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/LabelRasterTest.cpp
  LIBS quelora_objects quelora_test_avatars quelora_test_recording_device PkgConfig::AVATARS_TEST_MINIZIP
  THREADED)

# Where the label blocks of a frame stand (no device).
quelora_test(objects_label_block_layout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/avatars/LabelBlockLayoutTest.cpp
  LIBS quelora_objects)
