# Sources of src/models/gp4, listed explicitly.
target_sources(kelvra_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EqsLIF_gp4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetSim_gp4.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Neuron_gp4.cpp
)
