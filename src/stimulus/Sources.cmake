# Sources of src/stimulus, listed explicitly.
target_sources(kelvra_lib PRIVATE
)
