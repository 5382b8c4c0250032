"""The virtual servo chain the tests run against, and folders of their own for what a Bus
writes (snapshots, settings), never the user's."""

import os
import signal
import subprocess

import pytest

SIM = os.environ.get("TUNEDECK_SIM", "tunedeck-sim")
CLI = os.environ.get("TUNEDECK_CLI", "tunedeck-cli")


class Sim:
    """tunedeck-sim with a chain of servos on a pseudo-terminal, behind the link `port`."""

    def __init__(self, folder, ids=(1, 4, 9), faults=(), latency_us=0, wire="and", pace=True):
        self.port = str(folder / "ttyV")
        self.log = folder / "frames.log"
        args = [SIM, "--link", self.port, "--log", str(self.log), "--wire", wire, "--control", "-"]
        for i in ids:
            args += ["--id", str(i)]
        if len(ids) == 1:
            args.append("--chain")
        for f in faults:
            args += ["--fault", f]
        if latency_us:
            args += ["--latency-us", str(latency_us)]
        if not pace:
            args.append("--no-pace")
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        # It prints the device path once the link is in place.
        self.device = self.process.stdout.readline().strip()
        assert self.device, "tunedeck-sim did not start"

    def command(self, line):
        """A control command ("hand 4 6400", "fault digits:1@4/free"); its answer line."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        return self.process.stdout.readline().strip()

    def frames(self):
        """The frames the servos received so far, one hex line each."""
        return self.log.read_text().splitlines() if self.log.exists() else []

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=10)


@pytest.fixture(autouse=True)
def own_folders(tmp_path, monkeypatch):
    monkeypatch.setenv("XDG_STATE_HOME", str(tmp_path / "state"))
    monkeypatch.setenv("XDG_CONFIG_HOME", str(tmp_path / "config"))
    return tmp_path


@pytest.fixture
def make_sim(tmp_path):
    sims = []

    def make(**kwargs):
        folder = tmp_path / f"sim{len(sims)}"
        folder.mkdir()
        sim = Sim(folder, **kwargs)
        sims.append(sim)
        return sim

    yield make
    for sim in sims:
        sim.stop()


@pytest.fixture
def sim(make_sim):
    return make_sim()


def run_cli(*args):
    return subprocess.run([CLI, *args], capture_output=True, text=True, timeout=60)
