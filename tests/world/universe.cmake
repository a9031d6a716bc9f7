# The universe session's parts: teleport history and object streaming.
quelora_test(teleport_history_test SOURCES TeleportHistoryTest.cpp LIBS quelora_world)
quelora_test(object_streaming_test SOURCES ObjectStreamingTest.cpp LIBS quelora_world)

# The universe session against the loopback test server over TLS.
if(TARGET quelora_testserver)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(UNIVERSE_TEST_GLIB REQUIRED IMPORTED_TARGET glib-2.0)
  pkg_check_modules(UNIVERSE_TEST_MINIZIP REQUIRED IMPORTED_TARGET minizip)
  quelora_test(universe_test
    SOURCES UniverseTest.cpp
    LIBS quelora_world quelora_world_test_leaks quelora_testserver quelora_test_testserver quelora_test_recording_device yaml-cpp PkgConfig::UNIVERSE_TEST_GLIB
         quelora_test_http PkgConfig::UNIVERSE_TEST_MINIZIP
    # The network's clock, made to tick with every read for the crowd's slices.
    PRIVATE_ACCESS netsdk
    THREADED TIMEOUT 300)

  # The labels over other people's avatars in a world entered over TLS,
  # drawn by the OpenGL 4 device on Mesa llvmpipe and read back.
  if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
    quelora_test(avatar_label_blocks_test
      SOURCES AvatarLabelBlocksTest.cpp
      LIBS quelora_world quelora_world_test_leaks quelora_testserver quelora_test_testserver quelora_test_recording_device yaml-cpp PkgConfig::UNIVERSE_TEST_GLIB
           quelora_gl4 quelora_test_gpu
      PRIVATE_ACCESS render/gl4
      THREADED TIMEOUT 300)
    add_dependencies(avatar_label_blocks_test quelora_gl4_resources)
  endif()

  # Where the avatar lands while the world arrives: models held back by the
  # HTTP test server, a world that never sends its settings.
  quelora_test(avatar_landing_test
    SOURCES AvatarLandingTest.cpp
    LIBS quelora_world quelora_world_test_leaks quelora_testserver quelora_test_testserver quelora_test_recording_device yaml-cpp PkgConfig::UNIVERSE_TEST_GLIB
         quelora_test_http PkgConfig::UNIVERSE_TEST_MINIZIP
    THREADED TIMEOUT 300)

  # Where the avatar goes when put somewhere by hand: teleports without an
  # altitude onto a hill, a place inside a house of the demo village.
  quelora_test(avatar_placement_test
    SOURCES AvatarPlacementTest.cpp
    LIBS quelora_world quelora_world_test_leaks quelora_testserver quelora_test_testserver quelora_test_recording_device yaml-cpp PkgConfig::UNIVERSE_TEST_GLIB
         quelora_test_http PkgConfig::UNIVERSE_TEST_MINIZIP
    THREADED TIMEOUT 300)

  # A world's locked archives read with its password however late its
  # settings come: 40 entries with the settings before the objects and 40
  # with them behind.
  find_package(ZLIB REQUIRED)
  quelora_test(locked_archives_test
    SOURCES LockedArchivesTest.cpp
    LIBS quelora_world quelora_world_test_leaks quelora_testserver quelora_test_testserver quelora_test_recording_device yaml-cpp PkgConfig::UNIVERSE_TEST_GLIB
         quelora_test_http ZLIB::ZLIB
    THREADED TIMEOUT 300)
endif()

# End to end: the demo village over TLS, built and drawn on the OpenGL 4 device.
if(TARGET quelora_testserver AND TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(demo_village_end_to_end_test
    SOURCES DemoVillageEndToEndTest.cpp
    LIBS quelora_world quelora_testserver quelora_test_testserver quelora_gl4 quelora_test_gpu quelora_test_recording_device yaml-cpp
         PkgConfig::UNIVERSE_TEST_GLIB
    PRIVATE_ACCESS render/gl4
    THREADED TIMEOUT 600)
  add_dependencies(demo_village_end_to_end_test quelora_gl4_resources)
endif()

# The demo's trees from all around in every renderer: OpenGL on llvmpipe,
# Vulkan on lavapipe with the validation layer.
if(TARGET quelora_testserver AND TARGET quelora_test_gpu AND TARGET quelora_test_vulkan)
  quelora_test(demo_trees_test
    SOURCES DemoTreesTest.cpp RendererLeakSuppressions.cpp
    LIBS quelora_world quelora_testserver quelora_renderers quelora_test_vulkan quelora_test_gpu yaml-cpp
    # The devices' setting keys.
    PRIVATE_ACCESS render/glcommon render/gl4 render/opengl render/vulkan)
  add_dependencies(demo_trees_test quelora_gl4_resources quelora_opengl_resources quelora_vulkan_resources)

  # Masked surfaces (a fence before a bush, a two-card tree) in every
  # renderer against the fixed-function one; the masks are written with the
  # texture tests' writers.
  find_package(JPEG REQUIRED)
  find_package(PNG REQUIRED)
  find_package(GIF REQUIRED)
  find_package(ZLIB REQUIRED)
  quelora_test(masked_surfaces_test
    SOURCES MaskedSurfacesTest.cpp RendererLeakSuppressions.cpp
    LIBS quelora_world quelora_testserver quelora_renderers quelora_test_vulkan quelora_test_gpu yaml-cpp
         JPEG::JPEG PNG::PNG GIF::GIF ZLIB::ZLIB
    PRIVATE_ACCESS render/glcommon render/gl4 render/opengl render/vulkan
    # Two scenes loaded once a renderer: some 130 s of a sanitizer's run
    # on a loaded machine.
    TIMEOUT 600)
  add_dependencies(masked_surfaces_test quelora_gl4_resources quelora_opengl_resources quelora_vulkan_resources)
  # The village's sign, loaded nine times after its reference, runs beside
  # them as two tests of its own, the OpenGL 4 cases and the rest: in one
  # test the sign took 470 s of a loaded machine's sanitizer run, close to
  # the limit.
  set_property(TEST masked_surfaces_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=Renderers/*")
  quelora_gtest_run(masked_sign_gl4_test masked_surfaces_test TIMEOUT 600)
  set_property(TEST masked_sign_gl4_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=Village/*/OpenGL4*")
  quelora_gtest_run(masked_sign_test masked_surfaces_test TIMEOUT 600)
  set_property(TEST masked_sign_test APPEND PROPERTY ENVIRONMENT "GTEST_FILTER=Village/*:-Village/*/OpenGL4*")
endif()
