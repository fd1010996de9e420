#pragma once
#include <cstdint>
#include <random>

// The process-wide entropy source that seeds every random engine of the population
// models when no seed is given.
std::random_device& seed_gen();

// Where one simulator takes its engine seeds from: the process-wide device, or, for a
// run that must repeat exactly ("-udfsed"), one mt19937 seeded with the user's seed,
// drawn in the same order as the device would be.
class SeedSource {
public:
  SeedSource() = default;
  explicit SeedSource(uint32_t userSeed) : User(true), Gen(userSeed) {}
  uint32_t operator()() { return User ? static_cast<uint32_t>(Gen()) : static_cast<uint32_t>(seed_gen()()); }
  bool FromUser() const { return User; }

private:
  bool User = false;
  std::mt19937 Gen;
};
