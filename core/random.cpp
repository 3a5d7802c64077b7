#include "core/random.h"

#include <mutex>
#include <random>

#include "core/random_seed.h"

namespace qh {
namespace {

struct Generator {
  std::mutex mutex;
  std::mt19937 engine;
  bool seeded = false;
};

// Made at the first call; the static's initialisation is thread-safe.
Generator& generator() {
  static Generator instance;
  return instance;
}

}  // namespace

std::uint32_t randomU32() {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  if (!g.seeded) {
    std::random_device device;
    g.engine.seed(device());
    g.seeded = true;
  }
  // Over the full 32-bit range the distribution passes each output through.
  return std::uniform_int_distribution<std::uint32_t>(0, 4294967295u)(g.engine);
}

void seedRandomU32(std::uint32_t seed) {
  Generator& g = generator();
  std::lock_guard lock(g.mutex);
  g.engine.seed(seed);
  g.seeded = true;
}

}  // namespace qh
