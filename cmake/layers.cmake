# The layers of src/: each folder is one library, and may include and link
# only the folders listed for it, all of them below it. This table is the
# one place that says so: the build links by it, and the test "layers"
# (cmake/scripts/check_layers.cmake) fails on any include it does not allow.
#
#   format, platform      the bottom: pure rules; files, outputs, signals
#   codec                 zlib pipes over the formats
#   pack                  the packer
#   convert               what both front doors share
#   dialogue, cli         the two front doors, neither knowing the other
#   main                  src/main.cpp, which chooses the door
set(TAVRELO_LAYERS format platform codec pack convert dialogue cli)
set(TAVRELO_LAYER_format_USES "")
set(TAVRELO_LAYER_platform_USES "")
set(TAVRELO_LAYER_codec_USES format)
set(TAVRELO_LAYER_pack_USES codec format platform)
set(TAVRELO_LAYER_convert_USES pack codec format platform)
set(TAVRELO_LAYER_dialogue_USES convert pack codec format platform)
set(TAVRELO_LAYER_cli_USES convert pack codec format platform)
set(TAVRELO_LAYER_main_USES cli dialogue convert platform)
