# Daemon benchmark: stepped iterations and records per second over loopback.
add_executable(daemon_bench ${CMAKE_CURRENT_LIST_DIR}/daemon_bench.cpp)
target_link_libraries(daemon_bench PRIVATE kelvra_lib kelvra_warnings)
