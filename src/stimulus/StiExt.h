#pragma once
#include <cmath>
#include <cstdint>
#include <random>

#include "stimulus/PulseGen.h"
#include "stimulus/SinGen.h"
#include "stimulus/seed_gen.h"

// Uniform variate on [Lower, Upper) from one draw of the minimal-standard engine:
// c = (x - 1) / 2147483646 in single precision, kept below 1.
struct UniformVar {
  float Lower = 0.0f;
  float Upper = 1.0f;

  // c of engine output x. The divisor rounds to 2^31 in single precision, so the division
  // is the exact product with 2^-31.
  static float FromOutput(uint64_t x) {
    static_assert(2147483646.0f == 0x1p31f);
    const float c = static_cast<float>(x - std::minstd_rand0::min()) * 0x1p-31f;
    return c >= 1.0f ? 0.99999994f : c;
  }
  static float Canonical(std::minstd_rand0& engine) { return FromOutput(engine()); }
  float operator()(std::minstd_rand0& engine) const { return Canonical(engine) * (Upper - Lower) + Lower; }
};

// Gaussian variate by the polar method; every second call returns the cached partner,
// scaled by the mean and standard deviation in force at that call.
struct GaussVar {
  float Mean = 0.0f;    // A
  float StdDev = 0.0f;  // A
  float Saved = 0.0f;
  bool SavedValid = false;

  float operator()(std::minstd_rand0& engine) {
    return Draw([&engine] { return UniformVar::Canonical(engine); });
  }
  // The same, with the uniform variates taken from next().
  template <class Next>
  float Draw(Next&& next) {
    float v;
    if (SavedValid) {
      SavedValid = false;
      v = Saved;
    } else {
      float x, y, r2;
      do {
        x = 2.0f * next() - 1.0f;
        y = 2.0f * next() - 1.0f;
        r2 = x * x + y * y;
      } while (r2 > 1.0f || r2 == 0.0f);
      const float mult = std::sqrt(-2.0f * std::log(r2) / r2);
      Saved = x * mult;
      SavedValid = true;
      v = y * mult;
    }
    return v * StdDev + Mean;
  }
};

// The random stimulus of one population: its engine, the membrane noise, the external
// spike probabilities per step of the three receptors, and a sine and a pulse record.
class StiExt {
public:
  uint32_t Seed = 0;            // raw value the engine was last seeded from
  std::minstd_rand0 Engine;     // shared by every neuron of the population
  GaussVar Noise;               // membrane noise current, A
  UniformVar Uniform;           // external-spike decisions
  float AMPAProb = 0.0f;        // probability of an external AMPA spike in one step
  float GABAProb = 0.0f;
  float NMDAProb = 0.0f;
  SinGen Sin;
  PulseGen Pulse;

  // Seeds the engine from the process-wide device.
  StiExt() : Engine(seed_gen()()) {}
  // Seeds the engine from the simulator's seed source.
  explicit StiExt(SeedSource& seeds) : Engine(seeds()) {}
  virtual ~StiExt() = default;
  StiExt(const StiExt&) = default;
  StiExt& operator=(const StiExt&) = default;

  // Reseeds the engine and remembers the value.
  void SetSeed(uint32_t seed) {
    Seed = seed;
    Engine.seed(seed);
  }

  float Igauss() { return Noise(Engine); }
  bool R1() { return AMPAProb > Uniform(Engine); }
  bool R2() { return GABAProb > Uniform(Engine); }
  bool R3() { return NMDAProb > Uniform(Engine); }
};
