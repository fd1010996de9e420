"""Kelvra's Python side: read the output files of a run into numpy arrays.

    import kelvra
    run = kelvra.Run("build/example-run/gp4_decision")
    spikes = run.read("Spikes.dat")        # spikes.time (ms), spikes.neuron, spikes.population
    rates = kelvra.read("FRate.dat")       # rates.time (ms), rates.values, rates.columns

Figures: python3 -m kelvra.plot (or the kelvra-plot command).
"""

from kelvra.reader import KelvraReadError, Population, Record, Run, read

__all__ = ["KelvraReadError", "Population", "Record", "Run", "read"]
