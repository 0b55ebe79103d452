/*
 * Defines the state that the console and entry points share, initially holding no card.
 */
#include "library_state.h"

LibraryState library;
