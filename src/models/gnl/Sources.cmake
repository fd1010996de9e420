# Sources of src/models/gnl, listed explicitly.
target_sources(kelvra_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EqsGnl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NeuronGnl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetSimGnl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetSimGnlOut.cpp
)
