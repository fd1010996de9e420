#pragma once
#include <bit>
#include <cmath>
#include <cstdint>

// A hot loop's function is compiled again for AVX2 and for AVX-512, and the processor's own
// is picked when the program starts: the same operations in the same order on wider
// vectors (without fused multiply-add), so no result changes. The AVX-512 copy asks for
// the whole x86-64-v4 set: without its byte and 256-bit parts (BW, VL) GCC keeps a loop
// that mixes byte flags with floats on 256-bit vectors, and without DQ a 64-bit product
// takes several instructions. GCC only (clang's clones take no templates, the sanitizer
// builds need none).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define KELVRA_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define KELVRA_VECTOR_CLONES
#endif

// The per-neuron arithmetic that more than one stepper (or model) performs, written once.
// Every kernel is a plain inline function on numbers, so a stepper calls it from a loop
// over arrays and the compiler keeps the loop on vectors; none keeps state of its own.
namespace Kernel {

// a if c, else b, as a bit select, so that a loop calling it has no branch.
inline float Select(bool c, float a, float b) { return c ? a : b; }

// All ones if c, else 0.
inline uint32_t Mask(bool c) { return 0u - static_cast<uint32_t>(c); }

// The splitmix64 finalizer: a bijection on 64-bit words that mixes every bit into every other.
inline uint64_t Mix64(uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A random stream of its own for every (seed, item) pair (xoshiro128+): items draw side by
// side on any worker, and a seed gives the same draws for any thread count.
struct Stream {
  uint32_t s[4] = {1, 0, 0, 0};

  // The stream of item i under seed: distinct keys give distinct states.
  static Stream Keyed(uint32_t seed, uint32_t i) {
    const uint64_t a = Mix64((static_cast<uint64_t>(seed) << 32) | i);
    const uint64_t b = Mix64(a ^ 0xD1B54A32D192ED03ull);
    Stream st;
    st.s[0] = static_cast<uint32_t>(a);
    st.s[1] = static_cast<uint32_t>(a >> 32);
    st.s[2] = static_cast<uint32_t>(b);
    st.s[3] = static_cast<uint32_t>(b >> 32);
    if ((st.s[0] | st.s[1] | st.s[2] | st.s[3]) == 0) st.s[0] = 1;
    return st;
  }

  // One step of the generator on four state words held anywhere (arrays of a stepper);
  // returns the output word.
  static uint32_t Advance(uint32_t& w0, uint32_t& w1, uint32_t& w2, uint32_t& w3) {
    const uint32_t result = w0 + w3, t = w1 << 9;
    w2 ^= w0;
    w3 ^= w1;
    w1 ^= w2;
    w0 ^= w3;
    w2 ^= t;
    w3 = (w3 << 11) | (w3 >> 21);
    return result;
  }
  uint32_t Next() { return Advance(s[0], s[1], s[2], s[3]); }
  // Uniform in [0, 1) from the upper 24 bits (the low bits of xoshiro128+ are weak).
  static float UnitOf(uint32_t word) { return static_cast<float>(static_cast<int32_t>(word >> 8)) * 0x1p-24f; }
  float Unit() { return UnitOf(Next()); }
};

// Draws without a state for any item and place: the splitmix64 finalizer of the item's
// key mixed with a word of the draw's place (a step and a slot, the same for every item).
// Items draw side by side on any worker and in any order, nothing is read back or
// written per draw, and a seed gives the same draws for any thread count. Mix64 is a
// bijection, so an item's inputs differ from place to place, and two items' differ at
// one place.
namespace PlaceDraw {
// The key of item i under seed (salted: the same pair also keys a Stream).
inline uint64_t Key(uint32_t seed, uint32_t i) {
  return Mix64(((static_cast<uint64_t>(seed) << 32) | i) ^ 0x5851F42D4C957F2Dull);
}
inline uint64_t Place(uint64_t step, uint32_t slot) {
  return Mix64(step * 0x9E3779B97F4A7C15ull + (slot + 1ull) * 0xD1B54A32D192ED03ull);
}
// A 32-bit word whose upper 24 bits Stream::UnitOf turns into a uniform draw.
inline uint32_t Word(uint64_t key, uint64_t place) { return static_cast<uint32_t>(Mix64(key ^ place) >> 32); }
}  // namespace PlaceDraw

// The random stream that draws one item's part of a network (a source neuron's targets):
// splitmix64, whose 32-bit outputs (the upper half of each word) pass the usual batteries,
// keyed by the seed, the item and a salt that keeps the streams of different uses apart.
// Any worker can draw any item's part, so a build does not depend on the thread count.
struct BuildStream {
  using result_type = uint32_t;
  uint64_t State = 0;
  static constexpr uint32_t min() { return 0; }
  static constexpr uint32_t max() { return 0xFFFFFFFFu; }
  static BuildStream Keyed(uint32_t seed, uint32_t item, uint64_t salt) {
    return BuildStream{Mix64(((static_cast<uint64_t>(seed) << 32) | item) ^ Mix64(salt))};
  }
  uint32_t operator()() {
    State += 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(Mix64(State) >> 32);
  }
};

// One standard normal variate by the polar method from uniform draws of unit(), with one
// variate cached between calls.
template <class Unit>
float PolarNormal(float& cached, bool& full, Unit&& unit) {
  if (full) {
    full = false;
    return cached;
  }
  float x, y, r;
  do {
    x = 2.0f * unit() - 1.0f;
    y = 2.0f * unit() - 1.0f;
    r = x * x + y * y;
  } while (r > 1.0f || r == 0.0f);
  const float m = std::sqrt(-2.0f * std::log(r) / r);
  cached = x * m;
  full = true;
  return y * m;
}

// The magnesium block of an NMDA current at potential v (mV): the divisor of g·(Vrev − v).
inline float MgBlock(float mg, float v) { return 1.0f + mg * std::exp(-0.062f * v) / 3.57f; }

// A gating variable raised by 1 on an arriving spike, decayed by df otherwise.
inline float Gate(bool hit, float s, float df) { return Select(hit, s + 1.0f, s * df); }

// The membrane drive of a leaky neuron before its division by Cm: the five synaptic
// currents (pA) in receptor order, the input current iin (nA) and 1000·El·g.
inline float DriveSum(float cA, float cG, float cN, float cC, float cL, float iin, float leak) {
  return (cA + cG + cN + cC + cL + 1000.0f * iin + leak) * 0.001f;
}

// The same drive of a neuron that takes only AMPA and GABA currents.
inline float DriveSum(float cA, float cG, float iin, float leak) { return (cA + cG + 1000.0f * iin + leak) * 0.001f; }

// Bits a clipped drive sets in a neuron's flag word.
struct ClipBits {
  uint32_t High, Low;
};

// The drive cut to [−dVmax, dVmax]; clip receives the bit of the bound it was cut to.
inline float ClipDrive(float dV, float dVmax, ClipBits bits, uint32_t& clip) {
  const bool high = dV > dVmax, low = !high && dV < -dVmax;
  clip = (high ? bits.High : 0u) | (low ? bits.Low : 0u);
  return high ? dVmax : low ? -dVmax : dV;
}

// One exponential-Euler step of the membrane: df = e^(−dt/τm), ef = (1 − df)·τm.
inline float MembraneStep(float df, float v, float ef, float dV) { return df * v + ef * dV; }

// Bits of a neuron's flag word that the refractory count reads and writes.
struct RefractoryBits {
  uint32_t InRf, Spike;
};

// One step of the refractory count of a neuron that is refractory (its crossing step
// included): within rfPed steps it sits at 0 mV in the first step and at vreset after, and
// emits its spike in step spiDy; then it leaves the refractory time. Without a branch.
inline void RefractoryStep(int32_t rfPed, int32_t spiDy, float vreset, RefractoryBits bits, float& vm,
                           uint32_t& flags, int32_t& count) {
  const int32_t c = count;
  const uint32_t within = Mask(c < rfPed), emit = Mask(c == spiDy);
  const float vIn = Select(c == 0, 0.0f, vreset);
  vm = Select(within != 0, vIn, vm);
  const uint32_t fIn = (flags & ~bits.Spike) | (emit & bits.Spike);
  flags = (fIn & within) | (flags & ~(bits.InRf | bits.Spike) & ~within);
  count = static_cast<int32_t>((static_cast<uint32_t>(c) + 1u) & within);
}

// e^x in single precision from a power of two and a polynomial on [−ln2/2, ln2/2]: plain
// float and integer arithmetic without a call or a branch, so a loop calling it runs on
// vectors and gives the same value on every vector width. Within a few ulp of exp; 0
// below −87.3 (where exp leaves the normal range), +inf above 88.3.
[[gnu::always_inline]] inline float Exp(float x) {
  const bool under = x < -87.3f, over = x > 88.3f;
  const float xc = Select(under, -87.3f, Select(over, 88.3f, x));
  // floor(xc·log2(e) + 1/2) by truncation of a positive number.
  const int32_t n = static_cast<int32_t>(xc * 1.44269504f + 128.5f) - 128;
  const float fn = static_cast<float>(n);
  const float r = (xc - fn * 0.693359375f) - fn * -2.12194440e-4f;
  const float z = r * r;
  float p = 1.9875691500e-4f * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  const float y = p * z + r + 1.0f;
  const float scale = std::bit_cast<float>(static_cast<uint32_t>(n + 127) << 23);
  return Select(under, 0.0f, Select(over, INFINITY, y * scale));
}

// A gate s after n steps of decay by the factor df per step, taken at once where it was
// not stepped (exact in real arithmetic; double precision, so the power does not drift).
inline float DecayedBy(float s, float df, uint64_t n) {
  return static_cast<float>(static_cast<double>(s) * std::pow(static_cast<double>(df), static_cast<double>(n)));
}

// Values below this are flushed to 0 by steppers that may: a decaying gate or conductance
// that would otherwise reach the subnormal range, where it stops changing (s·df rounds
// back to s) and where every operation is slow.
inline constexpr float FlushBelow = 0x1p-100f;

}  // namespace Kernel
