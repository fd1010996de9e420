# Sources of src/models/gnl, listed explicitly.
target_sources(kelvra_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EqsGnl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StateGnl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetSimGnl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetSimGnlOut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventStepGnl.cpp
)
# The event-driven step's passes are written for the loop vectorizer (see
# src/models/lif/Sources.cmake): -O3 and -fno-trapping-math change no result.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/EventStepGnl.cpp
  PROPERTIES COMPILE_OPTIONS "-O3;-fno-trapping-math")
