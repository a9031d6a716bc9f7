# MD5 models: the mesh and animation readers, the animator, the mesh with
# its render data and CPU skinning; the readers' fuzz targets.
quelora_test(engine_md5_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/md5/MD5MeshReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/md5/MD5AnimationReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/md5/MD5AnimatorTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/md5/MD5MeshTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

quelora_fuzzer(md5_mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_md5_mesh.cpp
  LIBS quelora_engine quelora_test_recording_device
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/md5_mesh)

quelora_fuzzer(md5_anim
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_md5_anim.cpp
  LIBS quelora_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/md5_anim)

# MD5 and MD2 models on the OpenGL 4 device over Mesa llvmpipe.
if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(engine_model_pixel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/md5/ModelPixelTest.cpp
    LIBS quelora_engine quelora_gl4 quelora_test_gpu
    # The fixture sets the device's own preference keys.
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(engine_model_pixel_test quelora_gl4_resources)
endif()
