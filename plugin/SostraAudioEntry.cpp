// The entry point JUCE's wrapper calls for each new instance of the Sostra Audio module.

#include "TavreloProcessor.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavreloProcessor (malvex::Browser::system(), malvex::Announcer::system(),
                                 TavreloProcessor::Product::sostraAudio);
}
