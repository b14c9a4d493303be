#pragma once
// What the test program holds on the heap, counted at every operator new and delete: a measure of
// what the code under test keeps that does not depend on the allocator's caching or on timing
// (the resident size keeps freed pages). Link held_memory.cpp into the program to count.
#include <cstddef>

namespace held {

std::size_t now();   // bytes allocated through operator new and not yet freed
std::size_t peak();  // the most held at once since the last mark()
void mark();         // starts a new peak from what is held now

}  // namespace held
