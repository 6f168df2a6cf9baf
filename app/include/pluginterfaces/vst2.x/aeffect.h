// Found before the system's header of the same name. The system one (fst) declares
// VstSpeakerArrangement with a flexible array of speakers, while JUCE's VST2 host sizes the
// struct as if it held eight speakers inline; a plug-in answering the speaker-arrangement query
// then writes past the end of JUCE's allocation. The struct is declared here with the eight
// speakers inline, and fst's own declaration is kept out of the way under another name.
#pragma once
#define FST2VST 1
#define VstSpeakerArrangement fstFlexibleSpeakerArrangement
#include <pluginterfaces/fst/fst.h>
#undef VstSpeakerArrangement

struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
