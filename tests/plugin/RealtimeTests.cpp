// The audio thread must never allocate or free memory once playback runs. This file replaces the
// global allocator of the test binary with one that counts the calls made on the current thread
// while counting is switched on, and runs the processor's block callbacks inside that window.

#include "TavreloProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// Sanitizer runtimes bring their own allocator; counting is only done without them. JUCE's
// containers allocate with malloc/realloc rather than operator new, so counting also needs the C
// allocator, which glibc lets an executable replace.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define SOSTRA_UNDER_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SOSTRA_UNDER_SANITIZER 1
#endif

#if defined(__GLIBC__) && ! defined(SOSTRA_UNDER_SANITIZER)
#define SOSTRA_COUNTS_ALLOCATIONS 1
#else
#define SOSTRA_COUNTS_ALLOCATIONS 0
#endif

namespace
{
thread_local bool countingOnThisThread = false;
std::atomic<int> allocationCount { 0 };
std::atomic<int> deallocationCount { 0 };

void noteAllocation() noexcept
{
    if (countingOnThisThread)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

void noteDeallocation (void* block) noexcept
{
    if (block != nullptr && countingOnThisThread)
        deallocationCount.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if SOSTRA_COUNTS_ALLOCATIONS

extern "C"
{
    // glibc's own entry points, which the replacements below forward to.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* block, size_t size) noexcept
    {
        noteAllocation();
        return __libc_realloc (block, size);
    }

    void free (void* block) noexcept
    {
        noteDeallocation (block);
        __libc_free (block);
    }
}

namespace
{
void* countedNew (std::size_t size, std::size_t alignment = 0) noexcept
{
    noteAllocation();

    if (size == 0)
        size = 1;

    return alignment > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? __libc_memalign (alignment, size)
                                                        : __libc_malloc (size);
}

void* countedNewOrThrow (std::size_t size, std::size_t alignment = 0)
{
    if (auto* block = countedNew (size, alignment))
        return block;

    throw std::bad_alloc();
}

void countedDelete (void* block) noexcept
{
    noteDeallocation (block);
    __libc_free (block);
}
} // namespace

// The sized forms are only declared by <new> when the compiler uses sized deallocation, but the
// standard library may call them either way.
void operator delete (void*, std::size_t) noexcept;
void operator delete[] (void*, std::size_t) noexcept;
void operator delete (void*, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void*, std::size_t, std::align_val_t) noexcept;

void* operator new (std::size_t size) { return countedNewOrThrow (size); }
void* operator new[] (std::size_t size) { return countedNewOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return countedNew (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return countedNew (size); }
void* operator new (std::size_t size, std::align_val_t align) { return countedNewOrThrow (size, (std::size_t) align); }
void* operator new[] (std::size_t size, std::align_val_t align) { return countedNewOrThrow (size, (std::size_t) align); }
void* operator new (std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept { return countedNew (size, (std::size_t) align); }
void* operator new[] (std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept { return countedNew (size, (std::size_t) align); }

void operator delete (void* block) noexcept { countedDelete (block); }
void operator delete[] (void* block) noexcept { countedDelete (block); }
void operator delete (void* block, std::size_t) noexcept { countedDelete (block); }
void operator delete[] (void* block, std::size_t) noexcept { countedDelete (block); }
void operator delete (void* block, const std::nothrow_t&) noexcept { countedDelete (block); }
void operator delete[] (void* block, const std::nothrow_t&) noexcept { countedDelete (block); }
void operator delete (void* block, std::align_val_t) noexcept { countedDelete (block); }
void operator delete[] (void* block, std::align_val_t) noexcept { countedDelete (block); }
void operator delete (void* block, std::size_t, std::align_val_t) noexcept { countedDelete (block); }
void operator delete[] (void* block, std::size_t, std::align_val_t) noexcept { countedDelete (block); }
void operator delete (void* block, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete (block); }
void operator delete[] (void* block, std::align_val_t, const std::nothrow_t&) noexcept { countedDelete (block); }

#endif

//==============================================================================
namespace
{
struct MemoryCalls
{
    int allocations = 0;
    int deallocations = 0;
};

/** Runs fn with counting switched on for this thread and returns what it allocated and freed. */
template <typename Fn>
MemoryCalls memoryCallsDuring (Fn&& fn)
{
    allocationCount = 0;
    deallocationCount = 0;
    countingOnThisThread = true;
    fn();
    countingOnThisThread = false;
    return { allocationCount.load(), deallocationCount.load() };
}

void addEvent (juce::MidiBuffer& midi, std::initializer_list<uint8_t> bytes, int position)
{
    midi.addEvent (bytes.begin(), (int) bytes.size(), position);
}

/** About 64 events in a 512-sample block: loop restarts of notes that are sounding, notes
    whose note-offs are held and run out a few blocks later, controllers, pitch bend, pressure,
    short system exclusive and, now and then, All Notes Off.
*/
void fillDenseBlock (juce::MidiBuffer& midi, int blockIndex)
{
    for (int i = 0; i < 12; ++i)
    {
        const auto pos = i * 40;
        const auto channelBits = (uint8_t) (i % 4);
        const auto note = (uint8_t) (40 + (i + blockIndex) % 24);

        addEvent (midi, { (uint8_t) (0x80 | channelBits), note, 64 }, pos);
        addEvent (midi, { (uint8_t) (0x90 | channelBits), note, 100 }, pos + (i % 3 == 0 ? 0 : 3));
        addEvent (midi, { (uint8_t) (0xb0 | channelBits), 1, (uint8_t) (i * 10) }, pos + 1);
        addEvent (midi, { (uint8_t) (0xe0 | channelBits), (uint8_t) i, 64 }, pos + 2);
        addEvent (midi, { 0xf0, 0x7d, (uint8_t) i, (uint8_t) (blockIndex & 0x7f), 0x01, 0xf7 }, pos + 4);
    }

    // Each of these notes sounds for four blocks; its note-off is held and then runs out.
    addEvent (midi, { 0x94, (uint8_t) (80 + blockIndex % 8), 90 }, 10);
    addEvent (midi, { 0x84, (uint8_t) (80 + (blockIndex + 4) % 8), 30 }, 20);
    addEvent (midi, { 0xb0, 64, 127 }, 30);
    addEvent (midi, { 0xd1, 50 }, 490);

    if (blockIndex % 16 == 15)
        addEvent (midi, { 0xb2, 123, 0 }, 500);
}

enum class Path
{
    on,
    off,
    bypassed
};

struct BlockPlan
{
    bool dense = true;
    Path path = Path::on;
    bool rearm = false;
};

struct Scenario
{
    const char* name;
    BlockPlan (*planFor) (int blockIndex);
    bool sendsHeldNoteOffs = false; ///< the traffic keeps held note-offs running out
};

const Scenario scenarios[] {
    { "dense traffic, switched on, re-armed now and then",
      [] (int b) { return BlockPlan { true, Path::on, b % 50 == 49 }; }, true },
    { "empty blocks, switched on",
      [] (int) { return BlockPlan { false, Path::on, false }; } },
    { "dense traffic, switching on and off every block",
      [] (int b) { return BlockPlan { true, b % 2 == 0 ? Path::on : Path::off, false }; } },
    { "dense traffic, switched off throughout",
      [] (int) { return BlockPlan { true, Path::off, false }; } },
    { "dense traffic, bypassed every other block",
      [] (int b) { return BlockPlan { true, b % 2 == 0 ? Path::on : Path::bypassed, false }; } },
    { "dense traffic, bypassed throughout",
      [] (int) { return BlockPlan { true, Path::bypassed, false }; } },
};

bool isNoteOff (const juce::MidiMessageMetadata& event)
{
    return (event.data[0] & 0xf0) == 0x80 || ((event.data[0] & 0xf0) == 0x90 && event.data[2] == 0);
}
} // namespace

//==============================================================================
TEST (RealtimeSafety, AllocationCounterSeesAllocationsOnThisThread)
{
    if (! SOSTRA_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the allocator can only be counted on glibc without sanitizers";

    std::vector<int> numbers;
    const auto vectorGrowth = memoryCallsDuring ([&] { numbers.push_back (1); });
    EXPECT_EQ (vectorGrowth.allocations, 1);

    const auto vectorRelease = memoryCallsDuring ([&] { std::vector<int>().swap (numbers); });
    EXPECT_EQ (vectorRelease.deallocations, 1);

    // JUCE's containers go through the C allocator.
    juce::MidiBuffer midi;
    const auto bufferGrowth = memoryCallsDuring ([&] { addEvent (midi, { 0x90, 60, 100 }, 0); });
    EXPECT_GE (bufferGrowth.allocations, 1);

    const auto nothing = memoryCallsDuring ([] {});
    EXPECT_EQ (nothing.allocations, 0);
    EXPECT_EQ (nothing.deallocations, 0);
}

TEST (RealtimeSafety, SteadyStateBlocksNeitherAllocateNorFree)
{
    if (! SOSTRA_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the allocator can only be counted on glibc without sanitizers";

    constexpr int blockSize = 512;
    constexpr int warmUpBlocks = 16;
    constexpr int countedBlocks = 1000;

    for (const auto& scenario : scenarios)
    {
        SCOPED_TRACE (scenario.name);

        TavreloProcessor processor;
        auto* enabled = processor.getValueTreeState().getParameter ("enabled");
        processor.setRateAndBufferSizeDetails (48000.0, blockSize);
        processor.prepareToPlay (48000.0, blockSize);

        // The host's buffers live for the whole playback and are refilled for every block.
        juce::AudioBuffer<float> audio (2, blockSize);
        juce::MidiBuffer midi;

        MemoryCalls total;
        int firstOffendingBlock = -1;
        int engineNoteOffs = 0;

        for (int blockIndex = 0; blockIndex < warmUpBlocks + countedBlocks; ++blockIndex)
        {
            const auto plan = scenario.planFor (blockIndex);

            midi.clear();

            if (plan.dense)
                fillDenseBlock (midi, blockIndex);

            if (plan.path != Path::bypassed)
                enabled->setValueNotifyingHost (plan.path == Path::on ? 1.0f : 0.0f);

            if (plan.rearm)
                processor.requestRearm();

            const auto calls = memoryCallsDuring ([&] {
                if (plan.path == Path::bypassed)
                    processor.processBlockBypassed (audio, midi);
                else
                    processor.processBlock (audio, midi);
            });

            if (blockIndex < warmUpBlocks)
                continue;

            total.allocations += calls.allocations;
            total.deallocations += calls.deallocations;

            if (firstOffendingBlock < 0 && (calls.allocations != 0 || calls.deallocations != 0))
                firstOffendingBlock = blockIndex;

            // Switched on, every note-off that leaves comes from the engine: input note-offs are
            // held or dropped.
            if (plan.path == Path::on)
                for (const auto event : midi)
                    if (isNoteOff (event))
                        ++engineNoteOffs;
        }

        EXPECT_EQ (total.allocations, 0) << "first at block " << firstOffendingBlock;
        EXPECT_EQ (total.deallocations, 0) << "first at block " << firstOffendingBlock;

        if (scenario.sendsHeldNoteOffs)
            EXPECT_GT (engineNoteOffs, countedBlocks) << "the traffic should keep the engine sending held note-offs";
    }
}

TEST (RealtimeSafety, HeldNoteOffsSentAfterPreparingAgainNeitherAllocateNorFree)
{
    if (! SOSTRA_COUNTS_ALLOCATIONS)
        GTEST_SKIP() << "the allocator can only be counted on glibc without sanitizers";

    TavreloProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 512);
    processor.prepareToPlay (48000.0, 512);

    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;

    // Every note of every channel struck, then released: all 2048 note-offs are held back.
    for (const auto status : { 0x90, 0x80 })
    {
        midi.clear();

        for (int slot = 0; slot < 16 * 128; ++slot)
            addEvent (midi, { (uint8_t) (status | (slot / 128)), (uint8_t) (slot % 128), 64 }, 0);

        processor.processBlock (audio, midi);
    }

    processor.setRateAndBufferSizeDetails (44100.0, 256);
    processor.prepareToPlay (44100.0, 256);
    juce::AudioBuffer<float> smallerAudio (2, 256);
    midi.clear();

    const auto calls = memoryCallsDuring ([&] { processor.processBlock (smallerAudio, midi); });
    EXPECT_EQ (calls.allocations, 0);
    EXPECT_EQ (calls.deallocations, 0);

    int noteOffsAtTheStart = 0;

    for (const auto event : midi)
        noteOffsAtTheStart += isNoteOff (event) && event.samplePosition == 0 ? 1 : 0;

    EXPECT_EQ (noteOffsAtTheStart, 16 * 128);
}
