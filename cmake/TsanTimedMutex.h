// Force-included into every C++ file of the ThreadSanitizer build (see CMakeLists.txt).
//
// libstdc++ times std::timed_mutex::try_lock_for with pthread_mutex_clocklock, which clang 14's
// ThreadSanitizer does not intercept: it never sees the lock taken, and reports every unlock as
// the unlock of an unlocked mutex. Without the macro, libstdc++ falls back to
// pthread_mutex_timedlock, which ThreadSanitizer does follow. The mutex itself is the same.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
