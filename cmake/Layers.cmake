# Which folder may include which, written once. A folder always uses itself;
# every folder may use the generated version header (velmora/).
# Test code (a folder's tests/ and tools/, and the USB chip emulator under
# usb/emu/) may also use the simulated instrument, the hardware in tests.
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
set(VELMORA_LAYER_bench app remote trend windows config gain channels bus usb sim state text frontend)
set(VELMORA_LAYER_fuzz app remote trend windows config gain channels bus usb sim state text frontend)
# The emulated USB chips (test code) and the tests of every layer through them.
set(VELMORA_LAYER_emu app remote trend windows config gain channels bus usb sim state text frontend)
set(VELMORA_LAYER_FOLDERS text state frontend usb sim bus channels gain config windows trend remote app bench fuzz emu)
