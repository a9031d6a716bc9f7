# The avatar's physics step among many static and moving bodies.
quelora_bench(physics_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/PhysicsBench.cpp LIBS quelora_objects)
