# The universe session's parts: teleport history and object streaming.
quelora_test(teleport_history_test SOURCES TeleportHistoryTest.cpp LIBS quelora_world)
quelora_test(object_streaming_test SOURCES ObjectStreamingTest.cpp LIBS quelora_world)
