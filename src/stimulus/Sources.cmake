# Sources of src/stimulus, listed explicitly.
target_sources(kelvra_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PulseGen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SinGen.cpp
  ${CMAKE_CURRENT_LIST_DIR}/seed_gen.cpp
)
