// The entry point JUCE's wrappers call for each new instance of the Sostra module (VST3 and LV2).
// It is compiled into each module rather than into the shared code, which the companion module,
// the tests and the tools link as well: each module makes its own plug-in.

#include "TavreloProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavreloProcessor();
}
