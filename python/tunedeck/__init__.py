"""Tunedeck for Python: set up serial-bus servos (Orlix servo bus 2.0) from a script.

The module runs the same sequences as tunedeck-cli, with the same trust: every block is read
twice and must agree, every write is verified by a read-back and keeps a snapshot of the block it
replaced, and a value the device cannot take exactly is refused before anything is sent.

    with tunedeck.Bus("/dev/ttyUSB0") as bus:
        print(bus.scan())
        print(bus.set(4, STR1=80))

One Bus is used from one thread at a time; a second thread that calls it meanwhile gets a
UsageError. The interpreter lock is released while the bus works, so other threads run.
"""

import operator as _operator
import os as _os

from ._tunedeck import __version__
from ._tunedeck import _Bus

__all__ = ["Bus", "Error", "UsageError", "PortError", "DeviceError", "__version__"]


class Error(Exception):
    """A failure with tunedeck-cli's error code, its message and what to do next."""

    def __init__(self, code, message, hint=""):
        super().__init__(message)
        self.code = code
        self.message = message
        self.hint = hint

    def __str__(self):
        return self.message


class UsageError(Error, ValueError):
    """A value, parameter or file the device cannot take exactly: nothing was sent."""


class PortError(Error, OSError):
    """The port cannot be opened: no-such-device, permission-denied, port-busy, ..."""


class DeviceError(Error):
    """The device failed: no-answer, verify-failed, snapshot-failed, ..."""


def _id(id):
    """An ID as given: a whole number. A bool is no ID (True would read as ID 1)."""
    if isinstance(id, bool):
        raise UsageError("usage", f"ID {id!r} is a bool, not an ID: give a number 0..31")
    try:
        return _operator.index(id)
    except TypeError:
        raise UsageError("usage", f"ID {id!r} is not a whole number 0..31") from None


class Bus:
    """The bus on one serial port, held exclusively until close() or the end of a with block.

    port: a device path, a /dev/serial/by-id name (with or without its folder) or COMn, which
    resolves through section "Ports" of the settings file as the programs do.
    timeout_ms: the receive time-out of each exchange, as tunedeck-cli's --timeout.
    trace: a file the traffic is traced to, as tunedeck-cli's --trace.
    snapshot: False writes blocks without keeping a snapshot (as --no-snapshot).
    """

    def __init__(self, port, timeout_ms=100, trace=None, snapshot=True):
        port = _os.fspath(port)
        trace = "" if trace is None else _os.fspath(trace)
        self._bus = _Bus(port, int(timeout_ms), trace, bool(snapshot), "")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "open" if self._bus.is_open else "closed"
        return f"<tunedeck.Bus {self._bus.path!r} {state}>"

    def close(self):
        """Lets the port go; the Bus cannot be used after it."""
        self._bus.close()

    @property
    def path(self):
        """The device path in use."""
        return self._bus.path

    @property
    def snapshots(self):
        """The snapshots the last writing call kept, one file for each block it replaced."""
        return list(self._bus.snapshots)

    def scan(self, range=range(32)):
        """The IDs that answer, ascending. Asks with the stretch read, which changes nothing."""
        return self._bus.scan(list(range))

    def read(self, id):
        """The fourteen parameters as the window shows them, and OFFSET: {"STR1": 60, ...}."""
        return dict(self._bus.read(_id(id)))

    def read_block(self, id):
        """The 58-byte parameter block, read twice and agreeing."""
        return self._bus.read_block(_id(id))

    def set(self, id, *, dry_run=False, **params):
        """Changes the named parameters (STR1=80, SAF=200): read twice, change, snapshot, write,
        verify. Returns the changes as (name, before, after); with dry_run, writes nothing."""
        return self._bus.set(_id(id), list(params.items()), bool(dry_run))

    def program(self, id, file, *, dry_run=False, partial=False):
        """Writes the values of a .VXP parameter file, read strictly: a missing key, a value out
        of range or anything the window would default or clamp is refused, nothing sent. With
        partial=True a file may leave keys out: those it has are set, the device keeps the rest."""
        return self._bus.program(_id(id), _os.fspath(file), bool(dry_run), bool(partial))

    def offset(self, id, value=None, *, step=None, dry_run=False):
        """Writes the stored offset (100..210), or steps it (step=+2, at most 110 steps) by the
        window's rule. Returns (before, after)."""
        return self._bus.offset(_id(id), value, step, bool(dry_run))

    def positions(self, ids):
        """{id: position} of each joint, read soundly with the free frame (two readings that
        agree): the joints go limp. An ID given twice raises UsageError; a joint whose position
        cannot be read soundly raises DeviceError (code "unsound-position")."""
        return self._bus.positions([_id(i) for i in ids])

    def hold(self, ids):
        """Limp joints hold where they are: free frames read each position soundly and a
        position frame to it follows at once, so they stiffen without moving. Returns
        {id: target}. A joint that does not answer, or whose position cannot be read soundly,
        gets no position frame and raises DeviceError; one that stands outside its limits holds
        there, with a UserWarning."""
        return self._bus.hold([_id(i) for i in ids])

    def move(self, id, position, *, beyond_limits=False):
        """Sends a target position (3500..11500, steps of 10) within the servo's LIM_R..LIM_L,
        read from the servo once for this Bus (again after a block is written to it): a target
        outside them raises UsageError (code "outside-limits") and nothing is sent.
        beyond_limits=True sends it anyway and reads no limits. Returns the position sent."""
        return self._bus.move(_id(id), position, bool(beyond_limits))

    def backup(self, file, range=range(32)):
        """Every servo that answers alone into a robot backup file. Returns the IDs saved."""
        return self._bus.backup(_os.fspath(file), list(range))

    def restore(self, file, only=None):
        """Puts back each servo's block from a robot backup (those of `only` when given), each
        verified. Returns the IDs restored."""
        return self._bus.restore(_os.fspath(file), [] if only is None else list(only))

    def play(self, file, *, loop=1, rate=None, dry_run=False):
        """Plays a motion file's sequence, as tunedeck-cli play: every pose is checked against
        each servo's limits first (a pose outside them raises UsageError and nothing moves),
        then position frames go out at the rate, linear between poses, and the joints end
        holding the last pose. loop: times through the sequence (0: until Ctrl-C). rate: frames
        a second to each joint (default: the file's Rate), held to what the bus carries.
        Each joint's position is read soundly first (else DeviceError, nothing moved); one that
        stands outside its limits holds there, with a UserWarning, and the play keeps every
        target within them. Ctrl-C on the main thread stops the play with the joints holding
        where they are and raises KeyboardInterrupt. Returns what was played: "rate", "rounds",
        "frames", "late", "late_max_ms", "dropped", ...; with dry_run, the limits are checked
        as for a play, then the schedule ("steps") comes back and nothing moves."""
        return self._bus.play(_os.fspath(file), int(loop), None if rate is None else int(rate),
                              bool(dry_run))
