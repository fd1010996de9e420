# What this machine gives a step split over threads: a private kernel's cost per thread
# when several run at once, and the phase runner's cost per phase.
add_executable(threads_bench ${CMAKE_CURRENT_LIST_DIR}/threads_bench.cpp)
target_link_libraries(threads_bench PRIVATE kelvra_lib kelvra_warnings)
