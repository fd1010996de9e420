# Four neurons, each driven by a constant current from t = 0 (CurrentInjec with GaussSTD 0), 1 s at
# dt 0.1 ms. Their spikes must fall where the closed form of the update puts them: from V0 the first
# crossing comes after k(V0) = floor(Taum/dt * ln((Vinf - V0)/(Vinf - Threshold))) + 1 integrated
# steps, Vinf = RestPot + I*Taum/C; then every RfPed + k(ResetPot) steps (RfPed = floor(2/dt) + 1).
# Single-precision state keeps V within u/(1 - df) of the exact value (u: spacing of floats near the
# threshold), so a crossing whose closed-form potentials lie farther from the threshold must come in
# exactly that step; a closer one may move by up to u/((1 - df)^2 (Vinf - Threshold)) steps, rounded up.
run_kelvra -nmodel LIF
expect_status 0
[ -s Spike.dat ] || fail "no spikes written"
awk -v currents="0.6 0.8 1.2 2.0" '
  { n = $2; s = int($1 * 10000 + 0.5); cnt[n]++; if (cnt[n] == 1) first[n] = s; else isi[n, cnt[n] - 1] = s - last[n]; last[n] = s }
  # Distance from the threshold of the closed-form potential in the crossing step k and the one before.
  function margin(vinf, v0, k,   a, b) {
    a = vinf - (vinf - v0) * exp(-k * dt / taum) - Vth
    b = Vth - (vinf - (vinf - v0) * exp(-(k - 1) * dt / taum))
    return a < b ? a : b
  }
  END {
    dt = 0.1; taum = 20; C = 0.5; El = -70; Vr = -55; Vth = -50; R = 21; S = 10000; u = 2 ^ -18
    q = 1 - exp(-dt / taum)
    m = split(currents, I, " ")
    for (n = 0; n < m; n++) {
      vinf = El + I[n + 1] * taum / C
      k0 = int(taum / dt * log((vinf + 70) / (vinf - Vth))) + 1
      P = int(taum / dt * log((vinf - Vr) / (vinf - Vth))) + 1 + R
      tol = 0
      if (margin(vinf, -70, k0) <= u / q || margin(vinf, Vr, P - R) <= u / q) {
        tol = u / (q * q * (vinf - Vth)); tol = (tol == int(tol)) ? tol : int(tol) + 1; if (tol < 1) tol = 1 }
      want = int((S - k0) / P) + 1
      slack = tol ? 1 + int(tol * (want + 1) / P) : 0
      if (cnt[n] + 0 < want - slack || cnt[n] + 0 > want + slack) {
        printf "neuron %d (I = %s nA): %d spikes, closed form %d\n", n, I[n + 1], cnt[n], want; bad = 1 }
      d = first[n] - (k0 - 1); if (d < 0) d = -d
      if (d > tol) { printf "neuron %d: first spike in step %d, closed form %d\n", n, first[n], k0 - 1; bad = 1 }
      for (j = 1; j < cnt[n]; j++) {
        d = isi[n, j] - P; if (d < 0) d = -d
        if (d > tol) { printf "neuron %d: interval %d of %d steps, closed form %d\n", n, j, isi[n, j], P; bad = 1; break }
      }
    }
    exit bad
  }' Spike.dat >check.txt || fail "spikes off the closed form: $(cat check.txt)"
