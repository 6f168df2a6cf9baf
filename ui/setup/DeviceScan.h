#pragma once
#include <juce_audio_devices/juce_audio_devices.h>

// Lists the devices of a type. JUCE lists JACK's through a client of one fixed name, and JACK
// keys a client's socket by its name alone, not by its server: two processes listing at the
// same moment take each other's socket, and one lists nothing. So the listing of JACK devices
// is kept to one process of this user at a time, through a lock file beside JACK's sockets; a
// holder that does not let go within seconds is not waited for.
void scanDevices(juce::AudioIODeviceType& type);
