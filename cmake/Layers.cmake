# Which folder may include (and link) which, written once. A folder always
# uses itself; every folder may use the generated version header (velmora/,
# in the build folder). Test code (a folder's tests/ and tools/) may also use
# the simulated instrument, the hardware in tests. The emulated USB chips are
# the top-level emu/ folder, test code as a whole: its row lists every layer.
# cmake/CheckLayers.cmake checks the includes and the library links against it.
set(VELMORA_LAYER_text)
set(VELMORA_LAYER_state)
set(VELMORA_LAYER_frontend)
set(VELMORA_LAYER_usb state text)
set(VELMORA_LAYER_sim usb state text)
set(VELMORA_LAYER_bus usb state text)
set(VELMORA_LAYER_channels bus usb state text frontend)
set(VELMORA_LAYER_gain channels bus usb state text frontend)
set(VELMORA_LAYER_config gain channels bus usb state text frontend)
set(VELMORA_LAYER_windows config gain channels bus usb state text frontend)
set(VELMORA_LAYER_trend windows config gain channels bus usb state text frontend)
set(VELMORA_LAYER_remote windows config gain channels bus usb state text frontend)
set(VELMORA_LAYER_app remote trend windows config gain channels bus usb sim state text frontend)
# Benchmarks may measure the program on the emulated USB chips, too.
set(VELMORA_LAYER_bench app remote trend windows config gain channels bus usb sim state text frontend emu)
set(VELMORA_LAYER_fuzz app remote trend windows config gain channels bus usb sim state text frontend)
# The emulated USB chips (test code) and the tests of every layer through them.
set(VELMORA_LAYER_emu app remote trend windows config gain channels bus usb sim state text frontend)
set(VELMORA_LAYER_FOLDERS text state frontend usb sim bus channels gain config windows trend remote app bench fuzz emu)

# The folders that code of <folder> may use; test_code is true for a file in,
# or a target built from, a tests/ or tools/ folder.
function(velmora_layer_uses folder test_code out)
  set(uses ${folder} velmora ${VELMORA_LAYER_${folder}})
  if(test_code)
    list(APPEND uses sim)
  endif()
  set(${out} ${uses} PARENT_SCOPE)
endfunction()
