"""Client of the Kelvra daemon (kelvra -daemon PORT): build classical LIF worms on the
server, send them protocols, step them and read their potentials and spikes.

    from kelvra.client import Client
    with Client("127.0.0.1", 8889) as c:
        wid = c.add_worm("network.conf")        # a file in the daemon's working directory
        c.do_events("network.pro", wid)         # applies every event of the protocol at once
        snaps = c.step_potentials(10)           # 10 iterations: potentials (V), then one step
        spikes = c.step_spikes(100)             # spike records of 100 iterations

Arrays are numpy arrays when numpy can be imported, lists otherwise (arrays=False forces
lists). Only the standard library is needed. Run this file as a script for the
command-line tool (python3 client.py --help, or tools/kelvra-client).

The daemon has no authentication: use it only on trusted networks.
"""

import argparse
import socket
import sys
from collections import namedtuple

try:
    import numpy as _np
except ImportError:  # lists instead of arrays
    _np = None

__all__ = ["Client", "DaemonError", "Potentials", "Spikes", "main"]

ACKNOWLEDGE = b"Kelvra acknowledge!\0"
BLOCK = 32

Potentials = namedtuple("Potentials", "step worm neuron volts")
Potentials.__doc__ = "Membrane potentials of every neuron of every live worm at one WormStep."
Spikes = namedtuple("Spikes", "step worm neuron")
Spikes.__doc__ = "Spike records: the WormStep, worm and neuron of each spike."


class DaemonError(Exception):
    """The daemon answered something this client does not expect, or the connection broke."""


def _text(block):
    """The text of a zero-padded block."""
    end = block.find(b"\0")
    return (block if end < 0 else block[:end]).decode("utf-8", "replace")


class Client:
    """One connection to a Kelvra daemon. The daemon serves one client at a time, so keep
    a connection only as long as the experiment needs it (or use it as a context manager,
    which ends the connection with END_CLIENT)."""

    def __init__(self, host="127.0.0.1", port=8889, timeout=60.0, arrays=True):
        self.arrays = arrays and _np is not None
        self._pending, self._pos = bytearray(), 0  # received bytes, first unread one
        self._sock = socket.create_connection((host, port), timeout=timeout)
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            ack = self._recv(len(ACKNOWLEDGE))
        except DaemonError as e:
            self._sock.close()
            raise DaemonError("%s:%d: no acknowledgement (%s); another client may be connected" % (host, port, e))
        if ack != ACKNOWLEDGE:
            self._sock.close()
            raise DaemonError("%s:%d is not a Kelvra daemon (it sent %r)" % (host, port, ack))

    # -- connection ------------------------------------------------------------------
    def close(self):
        """Ends the connection politely (END_CLIENT); the worms stay on the server."""
        if self._sock is None:
            return
        try:
            self._send("END_CLIENT")
        except OSError:
            pass
        self._sock.close()
        self._sock = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _send(self, *messages, limit=BLOCK):
        data = bytearray()
        for m in messages:
            raw = m.encode("utf-8") if isinstance(m, str) else bytes(m)
            if b"\0" in raw or len(raw) >= limit:
                raise ValueError("message %r: at most %d bytes and no zero byte" % (raw, limit - 1))
            data += raw + b"\0"
        self._sock.sendall(bytes(data))

    def _compact(self):
        """Drops the bytes already read once they are many."""
        if self._pos > (1 << 20):
            del self._pending[:self._pos]
            self._pos = 0

    def _fill(self):
        """Appends what the daemon sends next, or raises when it is silent or gone."""
        try:
            more = self._sock.recv(1 << 18)
        except socket.timeout:
            raise DaemonError("the daemon did not answer in time") from None
        if not more:
            raise DaemonError("the daemon closed the connection (it closes one that sends or reads nothing for its -idle time)")
        self._pending += more

    def _recv(self, n):
        while len(self._pending) - self._pos < n:
            self._compact()
            self._fill()
        out = bytes(self._pending[self._pos:self._pos + n])
        self._pos += n
        return out

    def _unread(self, data):
        """Puts bytes back in front of what is still to be read."""
        self._pending[self._pos:self._pos] = data

    def _records(self, end):
        """Texts of the 32-byte records before the terminator end (sent as its text and zero)."""
        word = end.encode() + b"\0"
        self._compact()
        start = scan = self._pos
        while True:
            # Records never hold the terminator's text, so its first place on a record
            # boundary ends the reply.
            at = self._pending.find(word, scan)
            while at >= 0 and (at - start) % BLOCK:
                at = self._pending.find(word, at + 1)
            if at >= 0:
                break
            scan = max(start, len(self._pending) - len(word))
            self._fill()
        texts = bytes(self._pending[start:at]).split(b"\0")
        self._pos = at + len(word)
        return [t.decode("utf-8", "replace") for t in texts if t]

    def _array(self, values, kind):
        if self.arrays:
            return _np.asarray(values, dtype=kind)
        return list(values)

    # -- worms -----------------------------------------------------------------------
    def add_worm(self, conf):
        """Builds a worm from a configuration file of the daemon's working directory and
        returns its identifier (identifiers are never reused). Raises DaemonError when the
        daemon could not build it (its console says why)."""
        self._send("ADD_WORM", conf)
        reply = _text(self._recv(BLOCK))
        if not (reply.startswith("WID=") and reply.endswith(" END_ADD_WORM")):
            raise DaemonError("unexpected reply to ADD_WORM: %r" % reply)
        wid = int(reply[4:-len(" END_ADD_WORM")])
        if wid < 0:
            raise DaemonError("the daemon could not build a worm from %r (its console says why)" % conf)
        return wid

    def del_worm(self, wid):
        """Deletes worm wid (nothing happens when it does not exist)."""
        self._send("DEL_WORM", str(int(wid)))
        reply = _text(self._recv(BLOCK))
        if not reply.endswith(" END_DEL_WORM"):
            raise DaemonError("unexpected reply to DEL_WORM: %r" % reply)

    def do_events(self, pro, wid):
        """Replaces the events of worm wid by those of a protocol file of the daemon's working
        directory and applies all of them at once, whatever their times."""
        self._send("DO_EVENTS", pro, str(int(wid)))
        reply = _text(self._recv(14))
        if reply != "END_DO_EVENTS":
            raise DaemonError("unexpected reply to DO_EVENTS: %r" % reply)

    # -- data ------------------------------------------------------------------------
    def neurons(self):
        """(worm, neuron) of every neuron of every live worm, in the order of the potentials."""
        self._send("DATA_READ", "Membrane_Potential_Header")
        texts = self._records("END_DATA_HEADER")
        pairs = []
        for k in range(1, len(texts) - 2, 3):
            worm = int(texts[k].split()[1].split(":")[0])
            neuron = int(texts[k + 1].split()[1].split(":")[0])
            pairs.append((worm, neuron))
        return pairs

    def _snapshot(self, step_text, rows):
        """A Potentials from the step record and the "worm neuron volts" records."""
        tokens = " ".join(rows).split()
        if self.arrays:
            return Potentials(int(step_text), _np.array(tokens[0::3], dtype="int32"),
                              _np.array(tokens[1::3], dtype="int32"), _np.array(tokens[2::3], dtype="float64"))
        return Potentials(int(step_text), list(map(int, tokens[0::3])), list(map(int, tokens[1::3])),
                          list(map(float, tokens[2::3])))

    def potentials(self):
        """The potentials (volts) of every neuron of every live worm, without stepping."""
        self._send("DATA_READ", "Membrane_Potential")
        texts = self._records("END_DATA_READ")
        if not texts:
            raise DaemonError("no step record in the Membrane_Potential reply")
        return self._snapshot(texts[0], texts[1:])

    def step_potentials(self, count=1):
        """count iterations of: read the potentials, then step every live worm once.
        Returns one Potentials per iteration, each describing the state before its step.
        The whole reply is held in memory: for long runs, call it repeatedly."""
        count = int(count)
        self._send("DATA_READ", "Membrane_Potential_Cont", str(count))
        texts = self._records("END_DATA_READ")
        # Every iteration holds the same neurons: one step record, then one per neuron.
        if count <= 0 and not texts:
            return []
        per = len(texts) // count if count > 0 else 0
        if per == 0 or per * count != len(texts):
            raise DaemonError("a Membrane_Potential_Cont reply of %d records for %d iterations" % (len(texts), count))
        return [self._snapshot(texts[i], texts[i + 1:i + per]) for i in range(0, len(texts), per)]

    def _spikes(self, texts):
        tokens = " ".join(texts).split()
        if self.arrays:
            return Spikes(*(_np.array(tokens[i::3], dtype="int32") for i in range(3)))
        return Spikes(*(list(map(int, tokens[i::3])) for i in range(3)))

    def spikes(self):
        """The neurons that spiked in the last step, without stepping."""
        self._send("DATA_READ", "Spikes")
        return self._spikes(self._records("END_DATA_READ"))

    def step_spikes(self, count=1):
        """count iterations of: read the spikes, then step every live worm once. The
        records of all iterations, each stamped with the WormStep before its step."""
        self._send("DATA_READ", "Spikes_Cont", str(int(count)))
        return self._spikes(self._records("END_DATA_READ"))

    def step(self, count=1):
        """Steps every live worm count times; returns the spikes seen on the way."""
        return self.step_spikes(count)

    # -- files -----------------------------------------------------------------------
    def file_send(self, name, text, chunk=BLOCK):
        """Writes text to the file name in the daemon's working directory (created anew).
        The text must not contain zero bytes."""
        word = "END_FILE_SEND" if chunk == BLOCK else "END_FILE_WRITE"
        data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
        if b"\0" in data:
            raise ValueError("file_send: the text must not contain zero bytes")
        pieces, size, at = [], chunk - 1, 0
        while at < len(data):
            piece = data[at:at + size]
            # A piece that reads as the end word would end the transfer early.
            if piece == word.encode():
                piece = piece[:-1]
            pieces.append(piece)
            at += len(piece)
        self._send("FILE_SEND" if chunk == BLOCK else "FILE_WRITE", name)
        for i in range(0, len(pieces), 512):
            self._send(*pieces[i:i + 512], limit=chunk)
        self._send(word, limit=chunk)

    def file_write(self, name, text):
        """As file_send, in 16-byte chunks (FILE_WRITE)."""
        self.file_send(name, text, chunk=16)

    def file_read(self, name):
        """The bytes of the file name in the daemon's working directory (up to a byte 255,
        where the transfer stops). Raises FileNotFoundError when the daemon cannot open it."""
        # The daemon answers nothing for a file it cannot open; a header request behind
        # the name makes that case visible without waiting for a timeout.
        self._send("FILE_READ", name, "DATA_READ", "Spikes_Header")
        end = b"END_FILE_READ\0"
        header = b"TotalSteps:0 \0\0\0"
        data, first = bytearray(), True
        while True:
            head = self._recv(len(end))
            if head == end:
                self._records("END_DATA_HEADER")
                return bytes(data)
            piece = head + self._recv(16 - len(end))
            if first and piece == header:
                rest = self._recv(16)
                if rest == bytes(16):  # the rest of the header's first block
                    self._records("END_DATA_HEADER")
                    raise FileNotFoundError("the daemon cannot open %r" % name)
                self._unread(rest)
            first = False
            data += piece[:piece.index(b"\0")]


def main(argv=None):
    """The command-line tool: one connection per call."""
    ap = argparse.ArgumentParser(prog="kelvra-client", description="Drive a Kelvra daemon (kelvra -daemon PORT). "
                                 "File names are those of the daemon's working directory.")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=8889)
    ap.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for a reply")
    sub = ap.add_subparsers(dest="cmd", required=True)
    sub.add_parser("add", help="build a worm from a configuration file; prints its identifier").add_argument("conf")
    sub.add_parser("del", help="delete a worm").add_argument("wid", type=int)
    p = sub.add_parser("events", help="apply the events of a protocol file to a worm at once")
    p.add_argument("pro")
    p.add_argument("wid", type=int)
    sub.add_parser("potentials", help="print step, worm, neuron and potential (V) of every neuron")
    sub.add_parser("spikes", help="print step, worm and neuron of every neuron that spiked in the last step")
    p = sub.add_parser("step", help="step every worm N times, printing the potentials before each step")
    p.add_argument("n", type=int)
    p = sub.add_parser("step-spikes", help="step every worm N times, printing the spikes before each step")
    p.add_argument("n", type=int)
    p = sub.add_parser("get", help="copy a server file to LOCAL (standard output without LOCAL)")
    p.add_argument("name")
    p.add_argument("local", nargs="?")
    p = sub.add_parser("put", help="copy the local text file LOCAL to the server as NAME")
    p.add_argument("local")
    p.add_argument("name", nargs="?")
    args = ap.parse_args(argv)
    try:
        with Client(args.host, args.port, timeout=args.timeout, arrays=False) as c:
            if args.cmd == "add":
                print(c.add_worm(args.conf))
            elif args.cmd == "del":
                c.del_worm(args.wid)
            elif args.cmd == "events":
                c.do_events(args.pro, args.wid)
            elif args.cmd in ("potentials", "step"):
                for s in ([c.potentials()] if args.cmd == "potentials" else c.step_potentials(args.n)):
                    for w, n, v in zip(s.worm, s.neuron, s.volts):
                        print("%d\t%d\t%d\t%.6f" % (s.step, w, n, v))
            elif args.cmd in ("spikes", "step-spikes"):
                sp = c.spikes() if args.cmd == "spikes" else c.step_spikes(args.n)
                for row in zip(sp.step, sp.worm, sp.neuron):
                    print("%d\t%d\t%d" % row)
            elif args.cmd == "get":
                data = c.file_read(args.name)
                if args.local:
                    with open(args.local, "wb") as f:
                        f.write(data)
                else:
                    sys.stdout.buffer.write(data)
            elif args.cmd == "put":
                with open(args.local, "rb") as f:
                    c.file_send(args.name or args.local.replace("\\", "/").split("/")[-1], f.read())
    except (OSError, DaemonError, ValueError) as e:
        print("kelvra-client: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
