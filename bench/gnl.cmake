# General conductance model benchmark: time per simulated second of HH and GNL networks.
add_executable(gnl_bench ${CMAKE_CURRENT_LIST_DIR}/gnl_bench.cpp)
target_link_libraries(gnl_bench PRIVATE kelvra_lib kelvra_warnings)
