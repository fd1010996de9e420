#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

// The closed forms and statistical bounds of the external-drive tests, shared by the
// models whose external input follows the same rule.
namespace drivestats {

// Stationary moments of a gate that steps s -> s + 1 with probability p (an external spike
// adds without that step's decay) and s -> s·df otherwise:
//   E[s'] = a·E[s] + p with a = p + (1 - p)·df, so Mean = p / ((1 - p)(1 - df));
//   E[s'²] = (p + (1 - p)·df²)·E[s²] + 2p·Mean + p; and Cov(s_t, s_t+k) = a^k·Var.
struct GateMoments {
  double Mean, Var, A;
};

inline GateMoments Gate(double p, double df) {
  const double a = p + (1 - p) * df;
  const double mean = p / ((1 - p) * (1 - df));
  const double second = p * (2 * mean + 1) / (1 - p - (1 - p) * df * df);
  return {mean, second - mean * mean, a};
}

// Standard error of the average of `samples` values of stationary series whose lag-k
// autocorrelation is a^k: Var·(1 + a)/(1 - a) per sample (a slight overestimate for
// finite series, so the bound errs on the wide side).
inline double AverageSe(double var, double a, double samples) { return std::sqrt(var * (1 + a) / (1 - a) / samples); }

// The count of external events of `neurons` neurons over `steps` steps, and the mean gate
// over the last `measured` of them, against their closed forms within z standard errors;
// and that a rate off by 1.5 would fall outside both bounds.
inline void ExpectArrivalsAndMeanGate(double arrivals, double gateSum, double p, double df, uint32_t neurons,
                                      int steps, int measured, double z) {
  // Events: a binomial count of mean N·T·p and deviation sqrt(N·T·p(1 - p)); six
  // deviations are 1.7 % of the count at p 0.08 (3.5 % at 0.02), a rate off by 1.5 moves
  // it by a third or a half.
  const double trials = static_cast<double>(neurons) * steps;
  const double countBound = z * std::sqrt(trials * p * (1 - p));
  EXPECT_NEAR(arrivals, trials * p, countBound) << "external events, p " << p;
  EXPECT_GT(trials * p * 0.5 / 1.5, 2 * countBound) << "the count cannot tell a rate off by 1.5";
  // Mean gate: Gate(p, df).Mean, standard error from N·measured samples with lag-one
  // correlation a (0.95 to 0.98 for these decays, which divides the samples by
  // (1 + a)/(1 - a), 40 to 110); six errors are a few per cent of the mean. The mean grows
  // faster than p, so the nearer wrong value is that of p / 1.5, a third below.
  const GateMoments m = Gate(p, df);
  const double samples = static_cast<double>(neurons) * measured;
  const double meanBound = z * AverageSe(m.Var, m.A, samples);
  EXPECT_NEAR(gateSum / samples, m.Mean, meanBound) << "mean external gate, p " << p << ", decay " << df;
  EXPECT_GT(m.Mean - Gate(p / 1.5, df).Mean, 2 * meanBound) << "the mean cannot tell a rate off by 1.5";
}

}  // namespace drivestats
