# Classical LIF benchmark: build time, time per simulated second, memory per synapse.
add_executable(lif_bench ${CMAKE_CURRENT_LIST_DIR}/lif_bench.cpp)
target_link_libraries(lif_bench PRIVATE kelvra_lib kelvra_warnings)
