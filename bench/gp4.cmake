# LIF_GP4 benchmark: steps per second and cost per neuron-step by size, variant and threads.
add_executable(gp4_bench ${CMAKE_CURRENT_LIST_DIR}/gp4_bench.cpp)
target_link_libraries(gp4_bench PRIVATE kelvra_lib kelvra_warnings)
