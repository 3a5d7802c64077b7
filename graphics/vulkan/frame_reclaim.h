#pragma once

namespace qh {

// Sends every queued batch to the GPU, then retires the in-flight entries the
// GPU has passed, giving back what they held. Never waits on the GPU.
// Caller holds queueMutex.
void flushAndReclaim();

// Retires every in-flight entry whatever the GPU has reached; for the
// teardown after a lost device. Caller holds queueMutex.
void retireEveryInFlightEntry();

struct KeepAliveLists;

// Gives back at once what a context holds whose work never reached the GPU
// (its submission queued nothing).
void releaseUnsubmitted(KeepAliveLists& lists);

}  // namespace qh
