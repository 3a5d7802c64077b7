/*
 * Names the calling thread; glibc refuses names over 15 bytes.
 */
#include "platform/thread_name.h"

#include <pthread.h>

namespace qh {

void nameCurrentThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace qh
