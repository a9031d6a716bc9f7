# The web view over the 3D view, with a fake web renderer.
quelora_test(engine_web_view_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/web/WebViewTest.cpp
  LIBS quelora_engine quelora_test_recording_device)
