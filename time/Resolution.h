// The sub-second resolution of this build of the time library.
//
// The time library is compiled twice from one source: with
// QUARN_TIME_NANOSECONDS for the ICE library and with QUARN_TIME_PICOSECONDS
// for the CME library. The two builds give TimeSpan and DateTime different
// layouts, so every type whose layout or signatures depend on the resolution
// is declared between QUARN_TIME_RESOLUTION_BEGIN and _END: an inline
// namespace named after the resolution. Code still writes Quarn::Time::TimeSpan,
// but the symbols of the two builds can never be mistaken for each other, even
// when both libraries are loaded into one process.
#pragma once

#if defined(QUARN_TIME_NANOSECONDS) && defined(QUARN_TIME_PICOSECONDS)
#error "Define only one of QUARN_TIME_NANOSECONDS and QUARN_TIME_PICOSECONDS"
#elif defined(QUARN_TIME_PICOSECONDS)
#define QUARN_TIME_RESOLUTION_BEGIN inline namespace Picoseconds {
#define QUARN_TIME_RESOLUTION_END }
#elif defined(QUARN_TIME_NANOSECONDS)
#define QUARN_TIME_RESOLUTION_BEGIN inline namespace Nanoseconds {
#define QUARN_TIME_RESOLUTION_END }
#else
#error "Link quarn_time_ns or quarn_time_ps: they define QUARN_TIME_NANOSECONDS or QUARN_TIME_PICOSECONDS"
#endif
