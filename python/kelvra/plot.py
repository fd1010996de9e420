"""Draws the output files of a Kelvra run (PNG or SVG, no display needed).

    python3 -m kelvra.plot Spikes.dat                 raster, coloured by population
    python3 -m kelvra.plot FRate.dat                  population rates over time
    python3 -m kelvra.plot Spikes.dat --kind rates    rates counted from the spikes (--bin ms)
    python3 -m kelvra.plot MemPot.dat --neurons Exc[0],Inh[2]
    python3 -m kelvra.plot Gate.dat --columns 0-3     gating variables, currents, weights
    python3 -m kelvra.plot RUN_FOLDER                 one sheet with every output of the run

The figure goes to -o FILE (its extension picks PNG or SVG), by default next to the
input: Spikes.dat.png, or summary.png in a run folder.
"""

import argparse
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from kelvra.reader import KelvraReadError, Run, TYPES  # noqa: E402

KINDS = ("raster", "rates", "mempot", "traces", "summary")
DEFAULT_KIND = {
    "Spike": "raster",
    "FiringRate": "rates",
    "MemPot": "mempot",
    "GatingVariable": "traces",
    "IsynSeparatedSum": "traces",
    "SynapticWeight": "traces",
    "DeltaMemPotLimit": "raster",
    "SaveAllStates": "traces",
}
MAX_TRACES = 8


def _colours(n):
    cmap = plt.get_cmap("tab10")
    return [cmap(i % 10) for i in range(n)]


def _population_names(rec, run):
    return {p.index: p.name for p in run.populations}


def _legend(ax, **kw):
    # Beside the axes, so that it hides no data.
    ax.legend(loc="upper left", bbox_to_anchor=(1.01, 1.0), fontsize="small", borderaxespad=0.0, **kw)


def _empty(ax, rec, what):
    ax.text(0.5, 0.5, "%s: %s" % (os.path.basename(rec.path), what), ha="center", va="center",
            transform=ax.transAxes)
    ax.set_xticks([])
    ax.set_yticks([])


def _clip_time(rec, tmin, tmax):
    keep = np.ones(len(rec.time), dtype=bool)
    if tmin is not None:
        keep &= rec.time >= tmin
    if tmax is not None:
        keep &= rec.time <= tmax
    return keep


def draw_raster(ax, rec, run, tmin=None, tmax=None):
    if rec.neuron is None:
        raise KelvraReadError("%s: a raster needs a Spike or DeltaMemPotLimit file, not %s" % (rec.path, rec.type))
    keep = _clip_time(rec, tmin, tmax)
    if not keep.any():
        _empty(ax, rec, "no spikes" if rec.type == "Spike" else "no records")
        return
    names = _population_names(rec, run)
    pops = sorted(set(rec.population[keep].tolist()))
    for colour, p in zip(_colours(len(pops)), pops):
        sel = keep & (rec.population == p)
        label = names.get(p, "unknown population") if p >= 0 else "unknown population"
        ax.scatter(rec.time[sel], rec.neuron[sel], s=2, color=colour, label=label, linewidths=0)
    if rec.populations and not rec.align:
        ax.set_ylim(min(p.first for p in rec.populations) - 0.5,
                    max(p.first + p.size for p in rec.populations) - 0.5)
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("neuron")
    ax.set_title("%s: %d %s" % (os.path.basename(rec.path), int(keep.sum()),
                                "spikes" if rec.type == "Spike" else "clipped steps"))
    _legend(ax, markerscale=4)


def spike_rates(rec, run, bin_ms):
    """Rates (Hz) per listed population from a spike record, in bins of bin_ms."""
    pops = rec.populations or run.populations
    if not pops:
        raise KelvraReadError("%s: rates from spikes need the population sizes (ConfsInfo.log)" % rec.path)
    end = rec.time.max() if len(rec.time) else bin_ms
    edges = np.arange(0.0, end + bin_ms, bin_ms)
    if len(edges) < 2:
        edges = np.array([0.0, bin_ms])
    rates = []
    for p in pops:
        counts, _ = np.histogram(rec.time[rec.population == p.index], bins=edges)
        rates.append(counts * 1000.0 / bin_ms / max(p.size, 1))
    return edges[:-1], np.array(rates).T, [p.name for p in pops]


def draw_rates(ax, rec, run, tmin=None, tmax=None, bin_ms=10.0):
    if rec.type == "Spike":
        time, values, columns = spike_rates(rec, run, bin_ms)
        title = "%s: rates in %g ms bins" % (os.path.basename(rec.path), bin_ms)
        drawstyle = "steps-post"
    elif rec.type == "FiringRate":
        time, values, columns = rec.time, rec.values, rec.columns
        title = "%s: population rates" % os.path.basename(rec.path)
        drawstyle = "default"
    else:
        raise KelvraReadError("%s: rates need a FiringRate or Spike file, not %s" % (rec.path, rec.type))
    if len(time) == 0:
        _empty(ax, rec, "no records")
        return
    keep = np.ones(len(time), dtype=bool)
    if tmin is not None:
        keep &= time >= tmin
    if tmax is not None:
        keep &= time <= tmax
    for colour, (j, name) in zip(_colours(len(columns)), enumerate(columns)):
        ax.plot(time[keep], values[keep, j], color=colour, label=name, drawstyle=drawstyle)
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("rate (Hz)")
    ax.set_title(title)
    _legend(ax)


def _pick_columns(rec, chosen):
    """Column indices from a list of names, numbers, ranges (2-5) or population names."""
    if not chosen:
        if rec.type == "MemPot" and rec.populations:
            picks, start = [], 0
            for p in rec.populations:
                if p.size:
                    picks.append(start)
                start += p.size
            return picks[:MAX_TRACES]
        return list(range(min(MAX_TRACES, len(rec.columns))))
    picks = []
    for item in chosen.split(","):
        item = item.strip()
        if item in rec.columns:
            picks.append(rec.columns.index(item))
        elif any(c.startswith(item + "[") for c in rec.columns):
            picks.extend(i for i, c in enumerate(rec.columns) if c.startswith(item + "["))
        elif item.isdigit() or (item.count("-") == 1 and item.replace("-", "").isdigit()):
            a, _, b = item.partition("-")
            picks.extend(range(int(a), int(b or a) + 1))
        else:
            raise KelvraReadError("%s: no column %r (columns: %s%s)" % (
                rec.path, item, ", ".join(rec.columns[:6]), " ..." if len(rec.columns) > 6 else ""))
    bad = [i for i in picks if i >= len(rec.columns)]
    if bad:
        raise KelvraReadError("%s: column %d does not exist; the file has %d columns"
                              % (rec.path, bad[0], len(rec.columns)))
    return picks


def draw_traces(ax, rec, run, tmin=None, tmax=None, columns=None):
    if rec.values is None:
        raise KelvraReadError("%s: traces need a file with one value per column, not %s" % (rec.path, rec.type))
    picks = _pick_columns(rec, columns)
    if len(rec.time) == 0 or not picks:
        _empty(ax, rec, "no records" if len(rec.time) == 0 else "no columns")
        return
    keep = _clip_time(rec, tmin, tmax)
    scale, unit = (1000.0, "mV") if rec.type == "MemPot" else (1.0, rec.unit)
    for colour, j in zip(_colours(len(picks)), picks):
        ax.plot(rec.time[keep], rec.values[keep, j] * scale, color=colour, label=rec.columns[j], linewidth=0.8)
    ax.set_xlabel("time (ms)")
    label = {"MemPot": "membrane potential", "GatingVariable": "gating variable",
             "IsynSeparatedSum": "synaptic current", "SynapticWeight": "weight"}.get(rec.type, "value")
    ax.set_ylabel("%s (%s)" % (label, unit) if unit and unit != "1" else label)
    ax.set_title("%s: %s" % (os.path.basename(rec.path), rec.type))
    _legend(ax)


def draw(ax, rec, run, kind, args):
    if kind == "raster":
        draw_raster(ax, rec, run, args.tmin, args.tmax)
    elif kind == "rates":
        draw_rates(ax, rec, run, args.tmin, args.tmax, args.bin)
    else:
        draw_traces(ax, rec, run, args.tmin, args.tmax, args.neurons or args.columns)


def summary(folder, args):
    run = Run(folder)
    files = [f for f in run.files() if args.all_repeats or run.output_for(f)[1] == 1]
    if not files:
        raise KelvraReadError("%s: no output files of a run here (network.log lists the outputs of a run)" % folder)
    rows = len(files)
    fig, axes = plt.subplots(rows, 1, figsize=(args.width, args.height if args.height_given else 3.0 * rows),
                             squeeze=False)
    for ax, path in zip(axes[:, 0], files):
        rec = run.read(path)
        if rec.type == "SaveAllStates":
            _empty(ax, rec, "SaveAllStates files hold no records")
            continue
        draw(ax, rec, run, DEFAULT_KIND[rec.type], args)
    fig.suptitle("Kelvra run in %s" % os.path.abspath(folder))
    fig.tight_layout()
    return fig


def one_figure(path, args):
    run = Run(args.run) if args.run else Run(os.path.dirname(os.path.abspath(path)))
    rec = run.read(os.path.abspath(path) if not os.path.isabs(path) else path, args.type)
    kind = args.kind or DEFAULT_KIND[rec.type]
    fig, ax = plt.subplots(figsize=(args.width, args.height))
    draw(ax, rec, run, kind, args)
    if rec.truncated:
        print("kelvra-plot: %s: the last line was cut off (an interrupted run?) and is left out" % path,
              file=sys.stderr)
    fig.tight_layout()
    return fig


def parser():
    p = argparse.ArgumentParser(prog="kelvra-plot", description="Draws the output files of a Kelvra run.",
                                epilog="An output file gives one figure by its type; a run folder gives a "
                                       "summary sheet with every output.")
    p.add_argument("path", help="an output file, or a run folder for a summary sheet")
    p.add_argument("-o", "--output", help="figure file, .png or .svg (default: next to the input)")
    p.add_argument("--kind", choices=KINDS, help="what to draw (default: by the file's type)")
    p.add_argument("--type", choices=sorted(TYPES), help="output type, when no network.log names the file")
    p.add_argument("--run", help="the run folder with ConfsInfo.log and network.log (default: the file's folder)")
    p.add_argument("--neurons", help="MemPot: column names, population names or column numbers, comma-separated")
    p.add_argument("--columns", help="other tables: column names or numbers (0-3 is a range)")
    p.add_argument("--bin", type=float, default=10.0, help="bin of rates counted from spikes, ms (default 10)")
    p.add_argument("--tmin", type=float, help="first time to draw, ms")
    p.add_argument("--tmax", type=float, help="last time to draw, ms")
    p.add_argument("--width", type=float, default=10.0, help="figure width, inches (default 10)")
    p.add_argument("--height", type=float, help="figure height, inches (default 6; 3 per panel for a summary)")
    p.add_argument("--dpi", type=float, default=100.0, help="pixels per inch of a PNG (default 100)")
    p.add_argument("--all-repeats", action="store_true", help="summary: also the repeat files name_2, ...")
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    args.height_given = args.height is not None
    if args.height is None:
        args.height = 6.0
    if args.bin <= 0 or args.width <= 0 or args.height <= 0 or args.dpi <= 0:
        print("kelvra-plot: --bin, --width, --height and --dpi must be positive", file=sys.stderr)
        return 2
    try:
        if os.path.isdir(args.path):
            if args.kind not in (None, "summary"):
                raise KelvraReadError("%s: is a folder; --kind %s needs an output file" % (args.path, args.kind))
            fig = summary(args.path, args)
            out = args.output or os.path.join(args.path, "summary.png")
        else:
            if args.kind == "summary":
                raise KelvraReadError("%s: --kind summary needs a run folder" % args.path)
            fig = one_figure(args.path, args)
            out = args.output or args.path + ".png"
        ext = os.path.splitext(out)[1].lower()
        if ext not in (".png", ".svg"):
            raise KelvraReadError("%s: the figure must be a .png or .svg file" % out)
        try:
            fig.savefig(out, dpi=args.dpi)
        except OSError as e:
            raise KelvraReadError("%s: cannot write the figure: %s" % (out, e.strerror or e))
        plt.close(fig)
    except KelvraReadError as e:
        print("kelvra-plot: %s" % e, file=sys.stderr)
        return 1
    print(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
