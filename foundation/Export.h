// Symbol visibility of the public interface.
//
// Everything is compiled with hidden visibility; a declaration marked
// QUARN_API is exported from the shared library that contains it. The
// foundation types marked here (exceptions, numeric traits) are exported by
// both libraries from the same source, so a process that loads both sees one
// definition of each.
#pragma once

#define QUARN_API __attribute__((visibility("default")))

// Keeps a class hidden that would otherwise take its enclosing class's
// visibility (the implementation behind an exported facade).
#define QUARN_LOCAL __attribute__((visibility("hidden")))
