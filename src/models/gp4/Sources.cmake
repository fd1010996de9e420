# Sources of src/models/gp4, listed explicitly.
target_sources(kelvra_lib PRIVATE
)
