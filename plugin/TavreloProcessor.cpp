#include "TavreloProcessor.h"

#include "SostraKit.h"
#include "StateTextChecks.h"

#include "TavreloEditor.h"

#include "SostraIdentity.h"

//==============================================================================
TavreloProcessor::TavreloProcessor (malvex::Browser& browserToUse, malvex::Announcer& announcerToUse, Product productToBe)
    : juce::AudioProcessor (busesOf (productToBe)),
      product (productToBe),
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

juce::AudioProcessor::BusesProperties TavreloProcessor::busesOf (Product productToBe)
{
    if (productToBe == Product::sostra)
        return {};

    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

juce::String TavreloProcessor::getProductName (Product productToName)
{
    return productToName == Product::sostraAudio ? SOSTRA_AUDIO_PRODUCT_NAME : SOSTRA_PRODUCT_NAME;
}

juce::AudioProcessorValueTreeState::ParameterLayout TavreloProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { enabledParameterId, 1 },
                                                            "Enabled",
                                                            true));
    return layout;
}

//==============================================================================
const juce::String TavreloProcessor::getName() const { return getProductName (product); }

double TavreloProcessor::getTailLengthSeconds() const { return 0.0; }
bool TavreloProcessor::acceptsMidi() const { return true; }
bool TavreloProcessor::producesMidi() const { return true; }
bool TavreloProcessor::isMidiEffect() const { return product == Product::sostra; }

bool TavreloProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (product == Product::sostra)
        return juce::AudioProcessor::isBusesLayoutSupported (layouts);

    // What comes out is what went in, channel for channel: mono or stereo, the output alone
    // (silent then) as on a host's instrument track that feeds the plug-in no audio.
    const auto output = layouts.getMainOutputChannelSet();
    const auto input = layouts.getMainInputChannelSet();
    const auto monoOrStereo = output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo();
    return monoOrStereo && (input == output || input.isDisabled());
}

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
    passAudioThrough (buffer);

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
    passAudioThrough (buffer);
    engine.passMidiThrough (midiMessages);
}

void TavreloProcessor::passAudioThrough (juce::AudioBuffer<float>& buffer) const noexcept
{
    // The host hands the input in the channels it shares with the output; the rest may hold
    // anything, and Sostra, with no input at all, silences every channel it is given.
    for (auto channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}
