# The layers of src/: each folder is one library, and may include and link
# only the folders listed for it, all of them below it. This table is the
# one place that says so: the build links by it, and the test "layers"
# (cmake/scripts/check_layers.cmake) fails on any include it does not allow.
#
#   format, fs            the bottom: pure rules; file access
#   process               interrupts, the standard streams, start-up
#   codec                 zlib pipes over the formats
#   pack                  the packer
#   output                the safe output and the backup
#   convert               what both front doors share
#   image                 containers inside images: the rule, the scan, the
#                         extraction and the rebuild; it decodes its trials
#                         and packs its slots by codec and pack themselves
#   dialogue, cli         the two front doors, neither knowing the other: what
#                         they need of output, codec and pack comes through convert
#
# A header that holds nothing but includes of another folder's headers
# would hand that folder on under its own name: the check refuses such a
# header, and an include of it by a folder that may not use what it hands on.
#   main                  src/main.cpp, which chooses the door
set(TAVRELO_LAYERS format fs process codec pack output convert image dialogue cli)
set(TAVRELO_LAYER_format_USES "")
set(TAVRELO_LAYER_fs_USES "")
set(TAVRELO_LAYER_process_USES fs)
set(TAVRELO_LAYER_codec_USES format)
set(TAVRELO_LAYER_pack_USES codec format)
set(TAVRELO_LAYER_output_USES fs process)
set(TAVRELO_LAYER_convert_USES pack codec output format fs process)
set(TAVRELO_LAYER_image_USES convert pack codec format fs process)
set(TAVRELO_LAYER_dialogue_USES convert format fs process)
set(TAVRELO_LAYER_cli_USES image convert format fs process)
set(TAVRELO_LAYER_main_USES cli dialogue convert process fs)
