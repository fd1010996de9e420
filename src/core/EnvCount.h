#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A count from environment variable `name`: `fallback` when it is not set; when it is set
// but not a whole number from 1 to 2^32 - 1, a warning on standard error and `fallback`.
// For switches that tune or test the threads' work and change no result.
inline uint32_t EnvCount(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  if (!text) return fallback;
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || v == 0 || v > 0xffffffffUL || text[0] == '-') {
    std::fprintf(stderr, "kelvra: %s=%s: not a whole number above 0; %u is used\n", name, text, fallback);
    return fallback;
  }
  return static_cast<uint32_t>(v);
}
