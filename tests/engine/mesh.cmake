# Meshes: the mesh interface, RWX model data and meshes, the simple meshes.
quelora_test(engine_mesh_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/mesh/MeshInterfaceTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mesh/RwxDataTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mesh/RwxMeshTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/mesh/SimpleMeshTest.cpp
  LIBS quelora_engine quelora_test_recording_device)

# The reader's output turned into model data and a mesh, on the RWX corpus.
quelora_fuzzer(rwx_mesh
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/fuzz_rwx_mesh.cpp
  LIBS quelora_engine quelora_test_recording_device
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/rwx_mesh)
