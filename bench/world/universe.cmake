# Object streaming by sectors: checkQueries and whole-area streaming.
quelora_bench(object_streaming_bench SOURCES ObjectStreamingBench.cpp LIBS quelora_world)
