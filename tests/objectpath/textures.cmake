# Tests of the texture kinds, decoders and sign textures.
find_package(JPEG REQUIRED)
find_package(PNG REQUIRED)
find_package(GIF REQUIRED)
find_package(ZLIB REQUIRED)

set(quelora_texture_fixture_libs JPEG::JPEG PNG::PNG GIF::GIF ZLIB::ZLIB)

quelora_test(objectpath_texture_loaders_test
  SOURCES textures/ImageLoaderTest.cpp textures/DDSAndMaskLoaderTest.cpp
  LIBS quelora_objectpath ${quelora_texture_fixture_libs})
quelora_test(objectpath_texture_memory_test
  SOURCES textures/TextureMemoryTest.cpp
  LIBS quelora_objectpath ${quelora_texture_fixture_libs})
quelora_test(objectpath_file_textures_test
  SOURCES textures/FileTextureTest.cpp
  LIBS quelora_objectpath quelora_test_recording_device ${quelora_texture_fixture_libs})
quelora_test(objectpath_sign_textures_test
  SOURCES textures/SignTextureTest.cpp
  LIBS quelora_objectpath quelora_test_recording_device)
quelora_test(objectpath_texture_threads_test
  SOURCES textures/TextureThreadTest.cpp
  LIBS quelora_objectpath quelora_test_recording_device quelora_test_http ${quelora_texture_fixture_libs}
  THREADED TIMEOUT 240)

quelora_test(objectpath_web_textures_test
  SOURCES textures/WebTextureTest.cpp
  LIBS quelora_objectpath quelora_test_recording_device)

quelora_test(objectpath_image_sandbox_test
  SOURCES textures/ImageSandboxTest.cpp
  LIBS quelora_objectpath ${quelora_texture_fixture_libs})
# Stands in for the decoder program in that test, under the same limits.
add_executable(quelora-test-misbehaving-decoder textures/misbehaving_decoder.cpp)
target_link_libraries(quelora-test-misbehaving-decoder PRIVATE quelora_options quelora_objectpath)
_quelora_test_access(quelora-test-misbehaving-decoder ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(objectpath_image_sandbox_test quelora-test-misbehaving-decoder)

# BMP, TIFF, TGA and PNM are decoded by the decoder program.
foreach(test objectpath_texture_loaders_test objectpath_texture_memory_test objectpath_file_textures_test
             objectpath_texture_threads_test objectpath_image_sandbox_test)
  add_dependencies(${test} quelora-image-decoder)
endforeach()

quelora_fuzzer(objectpath_dds SOURCES fuzz/fuzz_dds.cpp LIBS quelora_objectpath
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/objectpath_dds)
quelora_fuzzer(objectpath_mask SOURCES fuzz/fuzz_mask.cpp LIBS quelora_objectpath
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/objectpath_mask)
quelora_fuzzer(objectpath_image SOURCES fuzz/fuzz_image.cpp LIBS quelora_objectpath
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/objectpath_image MALLOC_LIMIT_MB 256)
quelora_fuzzer(objectpath_encrypted_mask SOURCES fuzz/fuzz_encrypted_mask.cpp LIBS quelora_objectpath ZLIB::ZLIB
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/objectpath_encrypted_mask)
quelora_fuzzer(objectpath_frame_strip SOURCES fuzz/fuzz_frame_strip.cpp
  LIBS quelora_objectpath quelora_test_recording_device
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/objectpath_frame_strip)
quelora_fuzzer(objectpath_sign_text SOURCES fuzz/fuzz_sign_text.cpp LIBS quelora_objectpath
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/objectpath_sign_text)
