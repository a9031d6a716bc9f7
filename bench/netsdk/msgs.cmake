# Object messages per second one SDK instance takes in over loopback TLS.
if(TARGET quelora_testserver AND TARGET quelora_netsdk)
  quelora_bench(netsdk_object_stream_bench
    SOURCES object_stream_bench.cpp ${CMAKE_CURRENT_SOURCE_DIR}/../../tests/netsdk/testserver_support.cpp
    LIBS quelora_netsdk quelora_testserver)
endif()
