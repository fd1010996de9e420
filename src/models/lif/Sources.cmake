# Sources of src/models/lif, listed explicitly.
target_sources(kelvra_lib PRIVATE
)
