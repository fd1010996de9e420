"""Draws the output files of a Kelvra run (PNG or SVG, no display needed).

A population keeps one colour in every panel and figure of a run; a panel that draws only
some of a file's columns says how many of how many; raster and rate panels shade the spans
in which the protocol's events hold a population's input away from its configured value.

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
import collections
import math
import os
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.colors as mcolors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from kelvra.reader import DEFAULT_RATE_WINDOW, RECEPTOR_NAMES, KelvraReadError, Run, TYPES  # noqa: E402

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
UNKNOWN_COLOUR = mcolors.to_rgba("0.45")  # a column or spike of no known population
ALL_COLOUR = mcolors.to_rgba("black")     # one rate over all listed populations
# Lines of one population share its colour and differ in their dashes.
LINESTYLES = ("-", "--", ":", "-.", (0, (6, 1.5, 1, 1.5, 1, 1.5)), (0, (1, 3)), (0, (9, 3)),
              (0, (3, 1.5, 3, 1.5, 1, 1.5)))
EVENT_ALPHA = 0.13
MAX_EVENT_LABELS = 6  # more windows than this are named once per population and input
NO_LIMIT = 1e37  # ms; an event at NoLimit is written at the largest float (in seconds)


def population_colour(run, index):
    """The colour of a population in every panel of the run: by its index, from a palette
    chosen by the number of populations so that no two share one."""
    if index is None or index < 0:
        return UNKNOWN_COLOUR
    n = len(run.populations)
    if n <= 10:
        return plt.get_cmap("tab10")(index % 10)
    if n <= 20:
        return plt.get_cmap("tab20")(index % 20)
    return plt.get_cmap("turbo")((index % n) / max(n - 1, 1))


def _population_names(rec, run):
    return {p.index: p.name for p in run.populations}


def _line_styles(run, populations):
    """Colour and line style of each of several lines: its population's colour, the lines of
    one population told apart by their dashes."""
    styles, seen = [], collections.Counter()
    for p in populations:
        styles.append((population_colour(run, p), LINESTYLES[seen[p] % len(LINESTYLES)]))
        seen[p] += 1
    return styles


# what: the input an event changes ("Exc AMPA input"); value: what it holds in the window.
EventWindow = collections.namedtuple("EventWindow", "start end population key what value")


def run_end(run):
    """The length of the run in ms: the time of its last event; None without events, inf when
    the last is NoLimit (the run goes on until it is stopped)."""
    if not run.events:
        return None
    end = max(e.time for e in run.events)
    return math.inf if end >= NO_LIMIT else end


def event_windows(run):
    """The spans (ms) in which the protocol's events hold a population's external input
    (ChangeExtFreq) or injected current (CurrentInjec, ChangeMembraneNoise) away from its
    configured value: a window opens at an event that sets another value and closes at the
    next event that changes it again, or at the end of the run."""
    end = run_end(run)
    if end is None:
        return []
    names = _population_names(None, run)
    open_at, windows = {}, []
    for e in sorted(run.events, key=lambda e: e.time):  # stable: equal times keep the log's order
        if e.time >= NO_LIMIT or e.type not in (1, 2):
            continue
        name = names.get(e.target, "population %d" % e.target)
        if e.type == 1:
            receptor = RECEPTOR_NAMES.get(e.receptor, "receptor %d" % e.receptor)
            key, value = (e.target, 1, e.receptor), (e.value1,)
            pop = run.populations[e.target] if e.target < len(run.populations) else None
            base = (pop.ext_freq.get(receptor, 0.0) if pop else 0.0,)
            what, text = "%s %s input" % (name, receptor), "%g Hz" % e.value1
        else:
            key, value, base = (e.target, 2), (e.value1, e.value2), (0.0, 0.0)
            what, text = "%s current" % name, "mean %g, SD %g" % (e.value1, e.value2)
        held, start, held_text = open_at.get(key, (base, None, None, None))[:3]
        if value == held:
            continue
        if start is not None and start < e.time:
            windows.append(EventWindow(start, e.time, e.target, key, what, held_text))
        open_at[key] = (value, e.time if value != base else None, text, what)
    for key, (_, start, text, what) in open_at.items():
        if start is not None and start < end:
            windows.append(EventWindow(start, end, key[0], key, what, text))
    return sorted(windows, key=lambda w: (w.start, w.end))


def _shade_events(ax, run, tmin=None, tmax=None):
    """Shades the event windows on the axes, in the colour of the population they act on."""
    lo = -math.inf if tmin is None else tmin
    hi = math.inf if tmax is None else tmax
    windows = [w for w in event_windows(run) if w.start < hi and w.end > lo]
    data_end = ax.get_xlim()[1]
    per_key = collections.Counter(w.key for w in windows)
    named = set()
    for w in windows:
        if len(windows) <= MAX_EVENT_LABELS:
            span = "%g\u2013%g ms" % (w.start, w.end) if math.isfinite(w.end) else "from %g ms" % w.start
            label = "%s: %s %s" % (span, w.what, w.value)
        elif w.key not in named:
            label = "%s: %d windows" % (w.what, per_key[w.key])
        else:
            label = None
        named.add(w.key)
        r, g, b, _ = population_colour(run, w.population)
        end = min(w.end, hi) if math.isfinite(min(w.end, hi)) else max(data_end, w.start)  # NoLimit: to the data's end
        ax.axvspan(max(w.start, lo), end, facecolor=(r, g, b, EVENT_ALPHA), edgecolor=(r, g, b, 0.6),
                   linewidth=0.8, zorder=0, label=label, gid="event")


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
    for p in pops:
        sel = keep & (rec.population == p)
        label = names.get(p, "unknown population") if p >= 0 else "unknown population"
        ax.scatter(rec.time[sel], rec.neuron[sel], s=2, color=population_colour(run, p), label=label,
                   linewidths=0)
    if rec.populations and not rec.align:
        ax.set_ylim(min(p.first for p in rec.populations) - 0.5,
                    max(p.first + p.size for p in rec.populations) - 0.5)
    _shade_events(ax, run, tmin, tmax)
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("neuron")
    ax.set_title("%s: %d %s" % (os.path.basename(rec.path), int(keep.sum()),
                                "spikes" if rec.type == "Spike" else "clipped steps"))
    _legend(ax, markerscale=4)


def spike_rates(rec, run, bin_ms, tmin=None, tmax=None):
    """Rates (Hz) per listed population from a spike record, in bins of bin_ms from tmin (0)
    to tmax (the end of the run, else the bin of the last spike); a last shorter bin is
    divided by its own width. Gives the bin edges (one more than rows), the rates and the
    populations."""
    pops = rec.populations or run.populations
    if not pops:
        raise KelvraReadError("%s: rates from spikes need the population sizes (ConfsInfo.log)" % rec.path)
    start = 0.0 if tmin is None else tmin
    end = tmax if tmax is not None else run_end(run)
    if end is None or not math.isfinite(end):
        last = rec.time.max() if len(rec.time) else start
        end = start + bin_ms * (math.floor((last - start) / bin_ms) + 1)
    edges = np.arange(start, end, bin_ms)
    edges = np.append(edges, end) if len(edges) and end - edges[-1] > 1e-9 * bin_ms else np.array([start, start + bin_ms])
    rates = []
    for p in pops:
        counts, _ = np.histogram(rec.time[rec.population == p.index], bins=edges)
        rates.append(counts * 1000.0 / np.diff(edges) / max(p.size, 1))
    return edges, np.array(rates).T, pops


def draw_rates(ax, rec, run, tmin=None, tmax=None, bin_ms=10.0):
    name = os.path.basename(rec.path)
    if rec.type == "Spike":
        edges, values, pops = spike_rates(rec, run, bin_ms, tmin, tmax)
        # Steps over the bins they count, with no drop to an invented 0 at either end.
        for j, p in enumerate(pops):
            ax.stairs(values[:, j], edges, baseline=None, color=population_colour(run, p.index), label=p.name)
        ax.set_title("%s: rates in %g ms bins" % (name, bin_ms))
    elif rec.type == "FiringRate":
        if len(rec.time) == 0:
            _empty(ax, rec, "no records")
            return
        # Every line averages the window before it: the line at 0 and those before the first full
        # window count spikes that could not yet have been, so they start from an invented 0.
        window = rec.rate_window if rec.rate_window is not None else DEFAULT_RATE_WINDOW
        keep = _clip_time(rec, tmin, tmax) & (rec.time > 0) & (rec.time >= window - 1e-9)
        if not keep.any():
            _empty(ax, rec, "no record after the first full %d ms window" % window)
            return
        for j, column in enumerate(rec.columns):
            p = rec.column_population[j] if rec.column_population is not None else -1
            colour = ALL_COLOUR if column == "all" and p < 0 else population_colour(run, p)
            ax.plot(rec.time[keep], rec.values[keep, j], color=colour, label=column)
        ax.set_title("%s: rates over %d ms windows, from %g ms (the first full window)"
                     % (name, window, rec.time[keep][0]))
    else:
        raise KelvraReadError("%s: rates need a FiringRate or Spike file, not %s" % (rec.path, rec.type))
    ax.set_xlabel("time (ms)")
    ax.set_ylabel("rate (Hz)")
    _shade_events(ax, run, tmin, tmax)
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
    owners = rec.column_population if rec.column_population is not None else np.full(len(rec.columns), -1)
    for j, (colour, style) in zip(picks, _line_styles(run, [int(owners[j]) for j in picks])):
        ax.plot(rec.time[keep], rec.values[keep, j] * scale, color=colour, linestyle=style, label=rec.columns[j],
                linewidth=0.8)
    ax.set_xlabel("time (ms)")
    label = {"MemPot": "membrane potential", "GatingVariable": "gating variable",
             "IsynSeparatedSum": "synaptic current", "SynapticWeight": "weight"}.get(rec.type, "value")
    ax.set_ylabel("%s (%s)" % (label, unit) if unit and unit != "1" else label)
    title = "%s: %s" % (os.path.basename(rec.path), rec.type)
    shown = len(set(picks))
    if shown < len(rec.columns):
        title += " (%d of %d %s)" % (shown, len(rec.columns), "neurons" if rec.type == "MemPot" else "columns")
    ax.set_title(title)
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
    _share_time_axis([ax for ax in axes[:, 0] if ax.get_xticks().size])
    return fig


def _share_time_axis(axes):
    """One time span for every panel of the sheet, so that a time lines up across panels."""
    if axes:
        lo = min(ax.get_xlim()[0] for ax in axes)
        hi = max(ax.get_xlim()[1] for ax in axes)
        for ax in axes:
            ax.set_xlim(lo, hi)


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
