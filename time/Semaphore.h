// The semaphore lives with the other thread primitives in threads/. This
// path stays because the CME library's installed headers have always
// reached it here (include/quarn/time/Semaphore.h); a client that includes
// it keeps compiling.
#pragma once

#include "threads/Semaphore.h"
