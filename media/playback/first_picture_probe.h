#pragma once
// A measuring hook: with TOVALU_FIRST_PICTURE=file, the steady clock's time since its epoch
// (CLOCK_MONOTONIC, in nanoseconds) is appended to that file as one decimal line each time a
// play draws its first picture. tools/startbench reads it to compare a first play with a later
// one. Unset, it costs one getenv per play.

namespace first_picture {

// Called by the play's player when it has drawn the play's first picture.
void Stamp();

}  // namespace first_picture
