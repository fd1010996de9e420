# Sources of src/models/lif, listed explicitly.
target_sources(kelvra_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EqsGnl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SynapsesGnl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EventStepGnl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LiteralStepGnl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NeuronGnl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetSimGnl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NetSimGnl2Out.cpp
  # Shared target sampling; the general model reuses it.
  ${CMAKE_CURRENT_LIST_DIR}/../../core/TargetSampler.cpp
)
# The per-neuron passes are written for the loop vectorizer, which -O2 leaves at its
# cheapest model; -O3 changes no result (no reassociation of floating-point sums).
# -fno-trapping-math lets it compute both sides of a select (no run reads the
# floating-point exception flags); every value stays the same.
set_source_files_properties(
  ${CMAKE_CURRENT_LIST_DIR}/EventStepGnl2.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SynapsesGnl2.cpp
  PROPERTIES COMPILE_OPTIONS "-O3;-fno-trapping-math")
