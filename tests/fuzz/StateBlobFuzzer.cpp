// A host hands the processor whatever state blob it stored, or one that another build, another
// version or a damaged project file wrote. Any bytes must be taken or refused safely, and whatever
// state results must survive its own save and restore unchanged: otherwise every project save
// would drift a little further from what the user had.

#include "FuzzSupport.h"
#include "TavreloProcessor.h"

#include <memory>
#include <sstream>

namespace
{
std::unique_ptr<TavreloProcessor> processor;
juce::MemoryBlock initialState;

std::string describe (const juce::MemoryBlock& blob)
{
    std::ostringstream os;
    os << blob.getSize() << " bytes: " << juce::String::toHexString (blob.getData(), (int) blob.getSize(), 0).toStdString()
       << "\n  as text: " << juce::String::fromUTF8 (static_cast<const char*> (blob.getData()), (int) blob.getSize()).toStdString();
    return os.str();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    sostra_fuzz::useTemporaryHome();
    sostra_fuzz::initialiseJuce();

    // One processor for the whole run: building one starts its update check and its settings
    // reads, which would swamp the state code in the profile.
    processor = std::make_unique<TavreloProcessor>();
    processor->getStateInformation (initialState);

    sostra_fuzz::releaseAtExit ([] { processor.reset(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Each input starts from a new instance's state, so that a saved crash replays on its own.
    processor->setStateInformation (initialState.getData(), (int) initialState.getSize());

    processor->setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    processor->setStateInformation (saved.getData(), (int) saved.getSize());

    juce::MemoryBlock savedAgain;
    processor->getStateInformation (savedAgain);

    if (saved != savedAgain)
        sostra_fuzz::fail ("The state changed between a save and a save after restoring it.\n  first save:  "
                           + describe (saved) + "\n  second save: " + describe (savedAgain));

    return 0;
}
