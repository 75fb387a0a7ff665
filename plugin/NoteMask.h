#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

/**
    A fixed set of the 16 × 128 channel/note slots, one bit each.

    The engine keeps one mask of the notes it is sounding and one of the note-offs it is
    holding back, so that it only ever visits the slots that are in use. Visiting goes in
    ascending slot order, which is channel 1–16 and, within a channel, note 0–127: the order
    in which the engine's output must list simultaneous events.

    Plain data: no allocation, safe on the audio thread.
*/
class NoteMask
{
public:
    static constexpr int numChannels = 16;
    static constexpr int numNotes = 128;
    static constexpr int numSlots = numChannels * numNotes;

    /** The slot of a zero-based channel (0–15) and a note (0–127). */
    static constexpr int slotOf (int channelIndex, int note) noexcept { return channelIndex * numNotes + note; }

    void set (int slot) noexcept { words[(std::size_t) (slot >> 6)] |= bitOf (slot); }
    void clear (int slot) noexcept { words[(std::size_t) (slot >> 6)] &= ~bitOf (slot); }
    bool contains (int slot) const noexcept { return (words[(std::size_t) (slot >> 6)] & bitOf (slot)) != 0; }

    /** Removes every slot. */
    void clearAll() noexcept { words.fill (0); }

    /** True when no slot is set. */
    bool isEmpty() const noexcept;

    /** Calls fn (slot) for every set slot in ascending order. fn may clear the slot it is given. */
    template <typename Fn>
    void forEach (Fn&& fn) const
    {
        for (std::size_t w = 0; w < words.size(); ++w)
        {
            for (auto bits = words[w]; bits != 0; bits &= bits - 1)
                fn ((int) (w * 64) + countTrailingZeros (bits));
        }
    }

private:
    static constexpr uint64_t bitOf (int slot) noexcept { return uint64_t { 1 } << (slot & 63); }
    static int countTrailingZeros (uint64_t bits) noexcept
    {
#if defined(_MSC_VER)
        unsigned long index = 0;
        _BitScanForward64 (&index, bits);
        return (int) index;
#else
        return __builtin_ctzll (bits);
#endif
    }

    std::array<uint64_t, numSlots / 64> words {};
};
