"""Reads Kelvra's output files into numpy arrays.

A run folder holds the outputs the protocol and the command line asked for, plus two
reports: ConfsInfo.log (the populations: names and sizes, in index order) and
network.log (the model, and for every output its type, its populations and, for some
models, the meaning of every column). `Run` reads the reports once; `Run.read` then
reads one output file, a repeat file (name_2, name_3, ...) included, into a `Record`:

    time      numpy float64 array, milliseconds (the files write seconds)
    values    2-D array, one row per record line, one column per named column
              (MemPot, FiringRate, GatingVariable, IsynSeparatedSum, SynapticWeight)
    columns   the column names ("Exc[3]" is neuron 3 of population Exc)
    neuron, population, sign
              event files (Spike, DeltaMemPotLimit): one entry per line
    column_population
              table files: the population index of each column (-1: not known)

`Run.events` holds the timed events of the protocol as network.log gives them (after
groups and AllPopulation are expanded), each an `Event` with its time in ms.

Anything the reader cannot make sense of raises KelvraReadError with a message
"file:line: what is wrong".
"""

import math
import os
import re

import numpy as np

__all__ = ["KelvraReadError", "Population", "OutputInfo", "Event", "Record", "Run", "read", "TYPES"]

# Output type words and what their records hold: "events" files have one line per event
# (time, identifier), "table" files one line per record with a value per column.
TYPES = {
    "MemPot": "table",
    "Spike": "events",
    "FiringRate": "table",
    "GatingVariable": "table",
    "IsynSeparatedSum": "table",
    "SaveAllStates": "none",
    "SynapticWeight": "table",
    "DeltaMemPotLimit": "events",
}

# Units of the values column by type (the files' own units).
UNITS = {
    "MemPot": "V",
    "FiringRate": "Hz",
    "GatingVariable": "1",
    "IsynSeparatedSum": "A",
    "SynapticWeight": "nS",
}

# File names of the command-line outputs, for a folder without network.log.
DEFAULT_NAMES = {"Spikes.dat": "Spike", "MemPot.dat": "MemPot", "FRate.dat": "FiringRate"}

ISYN_RECEPTORS = ("AMPA", "GABA", "NMDA", "ACH", "GCL")

# Receptor codes of an event, by the names ConfsInfo.log gives the receptors.
RECEPTOR_NAMES = {0: "AMPA", 1: "GABA", 2: "NMDA", 11: "Ach", 12: "GluCl"}

# The firing-rate window of an output the protocol leaves at its default (ms).
DEFAULT_RATE_WINDOW = 50


class KelvraReadError(Exception):
    """A file the reader could not read; the message names the file and the line."""


class Population:
    """One population: its index, name, size and the global number of its first neuron."""

    def __init__(self, index, name, size, first, ext_freq=None):
        self.index = index
        self.name = name
        self.size = size
        self.first = first
        self.ext_freq = ext_freq or {}  # receptor name -> configured external input frequency (Hz)

    def __repr__(self):
        return "Population(%d, %r, size=%d, first=%d)" % (self.index, self.name, self.size, self.first)


class OutputInfo:
    """One output of a run as network.log describes it."""

    def __init__(self, file_name, type_name, populations, legend="", align=False, sum_all=None):
        self.file_name = file_name
        self.type = type_name
        self.populations = populations  # population indices, in the order of the columns
        self.legend = legend            # the model's column legend (classical LIF, general model)
        self.align = align              # Spike/DeltaMemPotLimit numbers are positions in the list
        self.sum_all = sum_all          # FiringRate: one rate for all listed populations
        self.rate_window = None         # FiringRate: the window of every rate, ms


class Event:
    """One timed event of the protocol: time in ms, type code (1 ChangeExtFreq, 2 CurrentInjec or
    ChangeMembraneNoise, others as the protocol gave them), target population index, receptor or
    subtype code, and its two values (the frequency; or the mean and standard deviation)."""

    def __init__(self, time, type_code, target, receptor, value1, value2):
        self.time = time
        self.type = type_code
        self.target = target
        self.receptor = receptor
        self.value1 = value1
        self.value2 = value2

    def __repr__(self):
        return "Event(%g ms, type=%d, target=%d, receptor=%d, %g, %g)" % (
            self.time, self.type, self.target, self.receptor, self.value1, self.value2)


class Record:
    """The content of one output file."""

    def __init__(self, path, type_name):
        self.path = path
        self.type = type_name
        self.repeat = 1
        self.time = np.zeros(0)           # ms
        self.values = None                # table types: shape (len(time), len(columns))
        self.columns = []
        self.neuron = None                # event types: global neuron number (or position with Align)
        self.population = None            # event types: population index of each event (-1: unknown)
        self.sign = None                  # DeltaMemPotLimit: +1 clipped high, -1 clipped low
        self.unit = UNITS.get(type_name, "")
        self.truncated = False            # the last line was cut off (an interrupted run) and dropped
        self.populations = []             # Population of each listed population, in list order
        self.align = False                # event numbers are positions in the listed neurons
        self.header = []                  # header lines of the file itself (LIF_GP4 GatingVariable)
        self.column_population = None     # table types: population index of each column (-1: unknown)
        self.rate_window = None           # FiringRate: the window of every rate, ms

    def __len__(self):
        return len(self.time)

    def column(self, name):
        """The values of one named column."""
        try:
            return self.values[:, self.columns.index(name)]
        except (ValueError, TypeError):
            raise KelvraReadError("%s: no column named %r (columns: %s)"
                                  % (self.path, name, ", ".join(self.columns[:8]) + (" ..." if len(self.columns) > 8 else "")))

    def __repr__(self):
        shape = self.values.shape if self.values is not None else (len(self.time),)
        return "Record(%r, %s, shape=%s%s)" % (self.path, self.type, shape, ", truncated" if self.truncated else "")


def _parse_confsinfo(path):
    pops = []
    first = 0
    pattern = re.compile(r"^NeuPopuName:(.*), N=(\d+) Taum=")
    receptor = re.compile(r"^NeuRepName:(\w+), Tau=.* FExt=(\S+) ")
    with open(path, "r", errors="replace") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                size = int(m.group(2))
                if size >= 2 ** 31:  # a negative N: the population has no neurons
                    size = 0
                pops.append(Population(len(pops), m.group(1), size, first))
                first += size
                continue
            m = receptor.match(line)
            if m and pops and _is_number(m.group(2)):
                pops[-1].ext_freq.setdefault(m.group(1), float(m.group(2)))
    return pops


def _tail_from_marker(path, marker):
    """The text of a possibly very large log from its last marker on (None without one),
    read from the end so that a log of many gigabytes costs no more than its tail."""
    size = os.path.getsize(path)
    chunk = 1 << 20
    with open(path, "rb") as f:
        while True:
            start = max(0, size - chunk)
            f.seek(start)
            data = f.read(size - start)
            at = data.rfind(marker)
            if at >= 0:
                return data[at:].decode("utf-8", "replace")
            if start == 0:
                return None
            chunk *= 8


def _parse_events(text):
    """The events of network.log's event section, in its order (time order)."""
    events = []
    pattern = re.compile(r"^Event Time=(\S+?),(?: type:\w+,)? Target population:(\d+), Receptor:(\d+), "
                         r"Variable1=(\S+), Variable2=(\S+)$")
    for line in text.split("\n")[1:]:
        m = pattern.match(line)
        if m and all(_is_number(m.group(i)) for i in (1, 4, 5)):
            kind = 1 if "type:ChangeExtFreq," in line else 2 if "type:CurrentInjec," in line else 0
            events.append(Event(float(m.group(1)) * 1000.0, kind, int(m.group(2)), int(m.group(3)),
                                float(m.group(4)), float(m.group(5))))
    return events


def _parse_outputs(text):
    outputs = []
    lines = text.split("\n")[1:]
    cur = None
    in_pops = False
    for line in lines:
        if line.startswith("Output File Name:"):
            body = line[len("Output File Name:"):]
            name, _, type_name = body.rpartition(", Type:")
            cur = OutputInfo(name, type_name, [])
            outputs.append(cur)
            in_pops = False
            continue
        if cur is None:
            continue
        if line.startswith("Population:") and not cur.populations and not in_pops:
            line = line[len("Population:"):]
            in_pops = True
        if in_pops and re.fullmatch(r"(\d+, )*", line):
            cur.populations.extend(int(x) for x in line.split(", ") if x)
            if line == "":
                in_pops = False
            continue
        in_pops = False
        if line:
            cur.legend += line + "\n"
    for o in outputs:
        if o.type == "FiringRate" and "total firing rate" in o.legend:
            o.sum_all = True
        m = re.search(r"FiringRateWinodw=(-?\d+)ms", o.legend)
        if o.type == "FiringRate" and m:
            o.rate_window = int(m.group(1))
    return outputs


def _tokens(text):
    return [t for t in re.split(r"[ :;,'=\t\r\n]+", text) if t]


def _protocol_flags(path):
    """Align, SumAllPopulation and FiringRateWindow of each output description of a protocol,
    by file name."""
    flags = {}
    try:
        with open(path, "r", errors="replace") as f:
            toks = _tokens(f.read())
    except OSError:
        return flags
    inside = False
    name, align, sum_all, window = None, False, False, DEFAULT_RATE_WINDOW
    i = 0
    while i < len(toks):
        t = toks[i]
        if not inside:
            inside = t == "OutControl"
        elif t == "EndOutControl":
            inside = False
        elif t in ("FileName", "Align", "SumAllPopulation", "FiringRateWindow") and i + 1 < len(toks):
            v = toks[i + 1]
            if t == "FileName":
                name = v
            elif t == "Align":
                align = v == "true"
            elif t == "SumAllPopulation":
                sum_all = v == "true"
            else:
                window = math.ceil(float(v)) if _is_number(v) and math.isfinite(float(v)) else 0
            i += 1
        elif t == "EndOutputFile":
            if name is not None:
                flags[name] = (align, sum_all, window)
            name, align, sum_all, window = None, False, False, DEFAULT_RATE_WINDOW
        i += 1
    return flags


class Run:
    """The reports of one run folder, and the outputs they describe."""

    def __init__(self, folder=".", confsinfo=None, network_log=None, protocol=None):
        self.folder = folder
        self.populations = []
        self.outputs = []
        self.model = None  # "LIF_GP4", "LIF" or "GNL" (the general model), from network.log
        self.events = []   # Event of the protocol, from network.log
        confsinfo = confsinfo or os.path.join(folder, "ConfsInfo.log")
        network_log = network_log or os.path.join(folder, "network.log")
        protocol = protocol or os.path.join(folder, "network.pro")
        if os.path.isfile(confsinfo):
            self.populations = _parse_confsinfo(confsinfo)
        if os.path.isfile(network_log):
            with open(network_log, "rb") as f:
                head = f.read(200).decode("utf-8", "replace")
            # The events come just before the outputs; a log without them still has its outputs.
            tail = _tail_from_marker(network_log, b"time event information:")
            if tail is not None:
                self.events = _parse_events(tail.partition("output files information:")[0])
                at = tail.find("output files information:")
                tail = tail[at:] if at >= 0 else None
            else:
                tail = _tail_from_marker(network_log, b"output files information:")
            if "neuron model:LIF_GP4" in head:
                self.model = "LIF_GP4"
            elif head.startswith("\ntime step:"):
                self.model = "LIF"
            elif head.startswith("\nsolver:"):
                self.model = "GNL"
            if tail is not None:
                self.outputs = _parse_outputs(tail)
        if os.path.isfile(protocol):
            for o in self.outputs:
                if o.file_name in (flags := _protocol_flags(protocol)):
                    align, sum_all, window = flags[o.file_name]
                    o.align = align and self.model != "LIF_GP4"
                    if o.sum_all is None:
                        o.sum_all = sum_all and self.model != "LIF_GP4"
                    if o.rate_window is None:
                        o.rate_window = window
        for o in self.outputs:
            # A command-line output (and one of a protocol no longer here) has the default window.
            if o.type == "FiringRate" and o.rate_window is None:
                o.rate_window = DEFAULT_RATE_WINDOW

    def population(self, name_or_index):
        for p in self.populations:
            if p.name == name_or_index or p.index == name_or_index:
                return p
        raise KelvraReadError("%s: no population %r (populations: %s)"
                              % (self.folder, name_or_index, ", ".join(p.name for p in self.populations)))

    def output_for(self, path):
        """The output a file belongs to, and its repeat number (name_2 is repeat 2)."""
        base = os.path.basename(path)
        for o in self.outputs:
            if os.path.basename(o.file_name) == base:
                return o, 1
        m = re.fullmatch(r"(.*)_(\d+)", base)
        if m:
            for o in self.outputs:
                if os.path.basename(o.file_name) == m.group(1):
                    return o, int(m.group(2))
        return None, 1

    def files(self):
        """The output files of the folder, each output's repeats after it, in list order."""
        found = []
        for o in self.outputs:
            path = os.path.join(self.folder, o.file_name)
            if os.path.isfile(path):
                found.append(path)
            k = 2
            while os.path.isfile(path + "_%d" % k):
                found.append(path + "_%d" % k)
                k += 1
        return found

    def read(self, name, type_name=None):
        inside = os.path.join(self.folder, name)
        path = inside if not os.path.isabs(name) and os.path.exists(inside) else name
        return _read_file(path, self, type_name)


def read(path, type_name=None, run=None):
    """Reads one output file; the reports are taken from the file's folder unless run is given."""
    if run is None:
        run = Run(os.path.dirname(os.path.abspath(path)))
    return _read_file(path, run, type_name)


def _listed(run, out):
    """The listed populations of an output, and the global numbers of its listed neurons."""
    pops = []
    if out is not None and run.populations:
        for i in out.populations:
            if i < len(run.populations):
                pops.append(run.populations[i])
    return pops


def _neuron_names(pops):
    return ["%s[%d]" % (p.name, n) for p in pops for n in range(p.size)]


def _gp4_gating_names(header_line, pops_by_index):
    """Column names from the header that LIF_GP4 writes at the top of a GatingVariable file."""
    names = []
    pop, neuron, link = "?", 0, 0
    for tok in header_line.replace(",", " ").split():
        key, _, val = tok.partition("=")
        if key == "Population":
            idx = int(val)
            pop = pops_by_index[idx].name if idx in pops_by_index else "P%d" % idx
        elif key == "NeuronID":
            neuron, link = int(val), 0
        elif ":" in tok:
            label = tok.split(":")[0]
            if label == "time":
                continue
            if label.startswith("External_"):
                names.append("%s[%d].%s" % (pop, neuron, label[len("External_"):].replace("_st", "") + "_ext"))
            else:
                label = label.replace("AMAP", "AMPA")
                names.append("%s[%d].in%d.%s" % (pop, neuron, link, label))
                link += 1
    return names


def _legend_names(legend):
    """Column names from a model's legend in network.log: every "N:label" after 1:Time."""
    names = {}
    prefix = ""
    for tok in legend.split():
        m = re.fullmatch(r"(\d+):(.*)", tok)
        if m:
            col = int(m.group(1))
            if col >= 2 and m.group(2):
                names[col] = prefix + m.group(2)
        elif tok.startswith("NID="):
            prefix = tok + "."  # the general model names the neuron once before its columns
    if not names:
        return []
    return [names.get(c, "c%d" % c) for c in range(2, max(names) + 1)]


def _split_lines(path, data):
    """The complete lines of a file; a last line without its newline is dropped."""
    truncated = bool(data) and not data.endswith("\n")
    lines = data.split("\n")
    lines.pop()  # after the last newline: empty, or the cut-off record
    return lines, truncated


def _read_file(path, run, type_name):
    if not os.path.exists(path):
        raise KelvraReadError("%s: no such file" % path)
    out, repeat = run.output_for(path)
    if type_name is None:
        if out is not None:
            type_name = out.type
        elif os.path.basename(path) in DEFAULT_NAMES:
            type_name = DEFAULT_NAMES[os.path.basename(path)]
        else:
            raise KelvraReadError("%s: no network.log in its folder names this file, so its type is unknown "
                                  "(give the type, one of %s)" % (path, ", ".join(TYPES)))
    if type_name not in TYPES:
        raise KelvraReadError("%s: %r is not an output type (types: %s)" % (path, type_name, ", ".join(TYPES)))
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        raise KelvraReadError("%s: no such file" % path)
    except IsADirectoryError:
        raise KelvraReadError("%s: is a folder, not an output file" % path)
    except OSError as e:
        raise KelvraReadError("%s: %s" % (path, e.strerror))
    try:
        data = raw.decode("utf-8")
    except UnicodeDecodeError as e:
        raise KelvraReadError("%s:%d: not a text file" % (path, raw[:e.start].count(b"\n") + 1))

    rec = Record(path, type_name)
    rec.repeat = repeat
    rec.align = bool(out is not None and out.align)
    pops = _listed(run, out)
    rec.populations = pops
    lines, rec.truncated = _split_lines(path, data)
    kind = TYPES[type_name]
    if kind == "none":
        if any(line.strip() for line in lines):
            raise KelvraReadError("%s:1: %s files hold no records in this version, but this one is not empty"
                                  % (path, type_name))
        rec.values = np.zeros((0, 0))
        return rec
    if kind == "events":
        return _read_events(rec, lines, pops, out)
    return _read_table(rec, lines, pops, out, run)


def _read_events(rec, lines, pops, out):
    n = len(lines)
    times = np.empty(n)
    ids = np.empty(n, dtype=np.int64)
    signs = np.ones(n, dtype=np.int8)
    clip = rec.type == "DeltaMemPotLimit"
    for i, line in enumerate(lines):
        parts = line.split()
        if len(parts) != 2:
            raise KelvraReadError("%s:%d: %d fields where a %s line has 2 (time and neuron)"
                                  % (rec.path, i + 1, len(parts), rec.type))
        try:
            times[i] = float(parts[0])
            ident = int(parts[1])
        except ValueError:
            raise KelvraReadError("%s:%d: %r is not a time and a neuron number" % (rec.path, i + 1, line))
        if clip:
            signs[i] = -1 if ident < 0 else 1
            ident = abs(ident) - 1  # the file counts from 1
        ids[i] = ident
    rec.time = np.round(times * 1000.0, 9)
    rec.neuron = ids
    if clip:
        rec.sign = signs
    rec.population = _populations_of(ids, pops, out)
    rec.columns = ["neuron"]
    return rec


def _populations_of(ids, pops, out):
    """Population index of each neuron number (positions in the listed neurons with Align)."""
    result = np.full(len(ids), -1, dtype=np.int64)
    if not pops:
        return result
    if out is not None and out.align:
        ends = np.cumsum([p.size for p in pops])
        where = np.searchsorted(ends, ids, side="right")
        ok = (ids >= 0) & (where < len(pops))
        index = np.array([p.index for p in pops] + [-1])
        result[ok] = index[where[ok]]
        return result
    for p in pops:
        inside = (ids >= p.first) & (ids < p.first + p.size)
        result[inside] = p.index
    return result


def _expected_columns(rec, pops, out, run):
    """Column names when the reports tell them, else None."""
    t = rec.type
    if out is not None and out.legend and t in ("GatingVariable", "SynapticWeight"):
        return _legend_names(out.legend)
    if not pops:
        return None
    if t == "MemPot":
        return _neuron_names(pops)
    if t == "FiringRate":
        if out is not None and out.sum_all:
            return ["all"]
        return [p.name for p in pops]
    if t == "IsynSeparatedSum":
        return ["%s.%s" % (n, r) for n in _neuron_names(pops) for r in ISYN_RECEPTORS]
    return None


def _read_table(rec, lines, pops, out, run):
    start = 0
    columns = None
    if rec.type == "GatingVariable" and lines and lines[0].startswith("output format:"):
        # LIF_GP4 names the columns at the top of the file.
        rec.header = lines[:2]
        columns = _gp4_gating_names(lines[1] if len(lines) > 1 else "", {p.index: p for p in run.populations})
        start = min(2, len(lines))
        if len(lines) < 2 and rec.truncated:
            rec.values = np.zeros((0, 0))
            return rec
    if columns is None:
        columns = _expected_columns(rec, pops, out, run)
    body = lines[start:]
    if columns is None:
        width = len(body[0].split()) - 1 if body else 0
        columns = ["c%d" % c for c in range(2, width + 2)]
    width = len(columns) + 1
    rec.columns = columns
    tokens = " ".join(body).split()
    table = None
    if len(tokens) == width * len(body):
        try:
            table = np.array(tokens, dtype=np.float64).reshape(len(body), width)
        except ValueError:
            table = None
    if table is None:
        table = np.empty((len(body), width))
        for i, line in enumerate(body):
            parts = line.split()
            if len(parts) != width:
                raise KelvraReadError("%s:%d: %d values where a %s record has %d (time and %d columns)"
                                      % (rec.path, start + i + 1, len(parts), rec.type, width, width - 1))
            try:
                table[i] = [float(x) for x in parts]
            except ValueError:
                bad = next(x for x in parts if not _is_number(x))
                raise KelvraReadError("%s:%d: %r is not a number" % (rec.path, start + i + 1, bad))
    rec.time = np.round(table[:, 0] * 1000.0, 9)
    rec.values = table[:, 1:]
    rec.column_population = _column_populations(rec, pops, out, run)
    if rec.type == "FiringRate" and out is not None:
        rec.rate_window = out.rate_window
    return rec


def _column_populations(rec, pops, out, run):
    """Population index of each column: a rate column is its listed population; a neuron's
    column is named Pop[k]... or NID=n... (n the neuron's global number)."""
    result = np.full(len(rec.columns), -1, dtype=np.int64)
    if rec.type == "FiringRate":
        if not (out is not None and out.sum_all) and len(pops) == len(rec.columns):
            result[:] = [p.index for p in pops]
        return result
    by_name = {}
    for p in list(run.populations[::-1]) + list(pops[::-1]):
        by_name[p.name] = p.index  # the first of a name, a listed one before any other
    starts = np.array([p.first for p in run.populations], dtype=np.int64)
    ends = starts + np.array([p.size for p in run.populations], dtype=np.int64)
    for j, name in enumerate(rec.columns):
        m = re.match(r"(?:Pre)?NID=(\d+)", name)
        if m:
            inside = np.nonzero((starts <= int(m.group(1))) & (int(m.group(1)) < ends))[0]
            if len(inside):
                result[j] = inside[0]
            continue
        m = re.match(r"([^\[\]]+)\[\d+\]", name)
        if m and m.group(1) in by_name:
            result[j] = by_name[m.group(1)]
    return result


def _is_number(text):
    try:
        float(text)
        return True
    except ValueError:
        return False
