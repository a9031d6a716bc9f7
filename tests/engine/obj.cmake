# OBJ models: the OBJ and MTL readers (inline tables and Debian's real
# files), the render data and the mesh through the recording device.
quelora_test(engine_obj_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/obj/ObjReaderTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obj/ObjRealFilesTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/obj/ObjMeshTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

quelora_fuzzer(obj
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_obj.cpp
  LIBS quelora_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/obj)

quelora_fuzzer(mtl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_mtl.cpp
  LIBS quelora_engine
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/mtl)

# An OBJ model with a texture on the OpenGL 4 device over Mesa llvmpipe.
if(TARGET quelora_test_gpu AND TARGET quelora_gl4)
  quelora_test(engine_obj_pixel_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/obj/ObjPixelTest.cpp
    LIBS quelora_engine quelora_gl4 quelora_test_gl4 quelora_test_gpu quelora_test_devicebed
    # The OpenGL 4 test fixture reads the device's own state.
    PRIVATE_ACCESS render/gl4
    TIMEOUT 600)
  add_dependencies(engine_obj_pixel_test quelora_gl4_resources)
endif()
