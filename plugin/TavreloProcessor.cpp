#include "TavreloProcessor.h"

#include "SostraKit.h"
#include "StateTextChecks.h"

#include "TavreloEditor.h"

#include "SostraIdentity.h"

//==============================================================================
TavreloProcessor::TavreloProcessor (malvex::Browser& browserToUse, malvex::Announcer& announcerToUse)
    : juce::AudioProcessor (BusesProperties()),
      browser (browserToUse),
      announcer (announcerToUse),
      valueTreeState (*this, nullptr, "TavreloState", createParameterLayout()),
      updateChecker (SostraKit::makeUpdateCheckerConfig()),
      telemetryClient (SostraKit::makeTelemetryConfig (wrapperType))
{
    enabledValue = valueTreeState.getRawParameterValue (enabledParameterId);

    // The update check waits for a host to put the instance to use (see startServices): tools
    // that only build an instance (and its editor) to describe it, such as the LV2 Turtle writer
    // and plug-in scanners, must never reach the maker's servers.
}

void TavreloProcessor::startServices()
{
    // Works once; a cached result is announced to a fully built processor.
    updateChecker.startCheck();
}

TavreloProcessor::~TavreloProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout TavreloProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { enabledParameterId, 1 },
                                                            "Enabled",
                                                            true));
    return layout;
}

//==============================================================================
const juce::String TavreloProcessor::getName() const { return SOSTRA_PRODUCT_NAME; }

double TavreloProcessor::getTailLengthSeconds() const { return 0.0; }
bool TavreloProcessor::acceptsMidi() const { return true; }
bool TavreloProcessor::producesMidi() const { return true; }
bool TavreloProcessor::isMidiEffect() const { return true; }

juce::AudioProcessorEditor* TavreloProcessor::createEditor()
{
    // Not yet a sign of use: describers build an editor too, to read its size. The editor starts
    // the services once a host puts it on screen.
    return new TavreloEditor (*this);
}

bool TavreloProcessor::hasEditor() const { return true; }

int TavreloProcessor::getNumPrograms() { return 1; }
int TavreloProcessor::getCurrentProgram() { return 0; }
void TavreloProcessor::setCurrentProgram (int) {}
// Hosts list the one program by its name, and a VST3 host's program list may not hold a nameless entry.
const juce::String TavreloProcessor::getProgramName (int) { return "Default"; }
void TavreloProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void TavreloProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = valueTreeState.copyState().createXml())
        copyXmlToBinary (*xml, destData);
}

void TavreloProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = StateTextChecks::readState (data, sizeInBytes);

    if (! tree.isValid())
        return;

    StateTextChecks::replaceNonFiniteValues (tree, valueTreeState);
    valueTreeState.replaceState (tree);
}

//==============================================================================
void TavreloProcessor::requestRearm() noexcept
{
    engine.requestRearm();
}

void TavreloProcessor::prepareToPlay (double sampleRate, int)
{
    startServices();
    telemetryClient.preparePlaybackTracking (sampleRate);
    engine.prepareToPlay();
}

void TavreloProcessor::releaseResources()
{
    engine.releaseResources();
}

void TavreloProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    buffer.clear();

    if (enabledValue != nullptr && ! isSwitchedOn (enabledValue->load (std::memory_order_relaxed)))
    {
        engine.passMidiThrough (midiMessages);
        return;
    }

    auto isPlaying = false;

    if (auto* playHead = getPlayHead())
        if (auto position = playHead->getPosition())
            isPlaying = position->getIsPlaying();

    const auto numSamples = buffer.getNumSamples();
    telemetryClient.trackPlayback (numSamples, isPlaying);

    // The rate of the moment, as the host last set it: the hold window follows it.
    engine.processBlock (midiMessages, numSamples, getSampleRate(), isPlaying);
}

void TavreloProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    buffer.clear();
    engine.passMidiThrough (midiMessages);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavreloProcessor();
}
