// Audio entries (Ogg Opus) through the Audio kind's loader, streamed, so
// that no OpenAL buffer is needed.
#include <cstddef>
#include <cstdint>

#include "audio/audio_data.h"
#include "fuzz/fuzz_support.h"
#include "resources/resource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qh::fuzz::startServices();
  qh::fuzz::writeInput("entry", data, size);
  qh::destroyAudioData(qh::loadAudio("entry", qh::getResource("Audio", R"(fuzz{"stream":true})")));
  return 0;
}
