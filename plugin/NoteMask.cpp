/*
 * Tests emptiness 64 slots at a time, stopping at the first non-zero word.
 */
#include "NoteMask.h"

bool NoteMask::isEmpty() const noexcept
{
    for (auto w : words)
        if (w != 0)
            return false;

    return true;
}
