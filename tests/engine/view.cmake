# Frame furniture: cameras, lights, mouse smoothing, the basic sky and debug text.
quelora_test(engine_view_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/view/CameraTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view/LightTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view/MouseInputFilterTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view/BasicSkyTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/view/DebugTextRendererTest.cpp
  LIBS quelora_engine quelora_test_recording_device)
