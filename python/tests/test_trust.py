"""The module's writes leave the joints as they were, what it reads is what tunedeck-cli reads
under the same fault, and what it cannot take is refused before the bus."""

import json

import pytest

import tunedeck
from conftest import run_cli


def frames(sim):
    return [bytes.fromhex(line) for line in sim.frames()]


def free_frames(sim):
    # The position frame with target 0: the servo goes limp.
    return [f for f in frames(sim) if len(f) == 3 and f[0] & 0xE0 == 0x80 and f[1:] == b"\0\0"]


def test_writes_send_no_free_frame(sim, own_folders):
    file = own_folders / "part.VXP"
    file.write_text("[Corvane]\nSTR1=80\n")
    backup = own_folders / "robot.ini"
    with tunedeck.Bus(sim.port) as bus:
        bus.set(4, STR1=90)
        bus.program(4, file, partial=True)
        bus.offset(4, step=+1)
        bus.backup(backup)
        bus.set(9, SAF=200)
        bus.restore(backup)
    assert free_frames(sim) == []


def test_one_garbled_block_answer_reads_as_the_command_line_does(make_sim):
    # The first block read at ID 4 answers random digits, each time a fresh servo.
    clean = make_sim()
    truth = json.loads(run_cli("read", "--json", "--port", clean.port, "--id", "4").stdout)
    cli_sim = make_sim(faults=["digits:1@4"])
    cli = run_cli("read", "--json", "--port", cli_sim.port, "--id", "4")
    assert cli.returncode == 0, cli.stderr
    assert json.loads(cli.stdout)["block"] == truth["block"]
    module_sim = make_sim(faults=["digits:1@4"])
    with tunedeck.Bus(module_sim.port) as bus:
        assert bus.read(4) == {**truth["parameters"], "OFFSET": truth["offset"]}


def test_every_block_answer_garbled_reads_nothing(make_sim):
    sim = make_sim(faults=["digits@4"])
    with tunedeck.Bus(sim.port) as bus:
        with pytest.raises(tunedeck.DeviceError) as caught:
            bus.read(4)
    assert "the block read is unstable (noise on the line?)" in caught.value.message
    cli = run_cli("read", "--port", sim.port, "--id", "4")
    assert cli.returncode == 1
    assert "the block read is unstable (noise on the line?)" in cli.stderr


@pytest.mark.parametrize(
    "call",
    [
        lambda bus, f: bus.read(True),
        lambda bus, f: bus.read_block(False),
        lambda bus, f: bus.set(True, STR1=80),
        lambda bus, f: bus.offset(True, 150),
        lambda bus, f: bus.read(4.0),
        lambda bus, f: bus.backup(""),
        lambda bus, f: bus.backup(f),
        lambda bus, f: bus.offset(4, step=+999),
        lambda bus, f: bus.offset(4, step=-111),
    ],
    ids=["read", "read_block", "set", "offset", "float", "backup", "backup-folder", "step-up",
         "step-down"],
)
def test_refused_before_the_bus(sim, own_folders, call):
    sent = len(sim.frames())
    with tunedeck.Bus(sim.port) as bus:
        with pytest.raises(tunedeck.UsageError):
            call(bus, own_folders)
    assert len(sim.frames()) == sent


def test_a_partial_files_problems_are_counted_without_its_missing_keys(sim, own_folders):
    file = own_folders / "part.VXP"
    file.write_text("[Corvane]\nSTR1=900\n")
    with tunedeck.Bus(sim.port) as bus:
        with pytest.raises(tunedeck.UsageError) as caught:
            bus.program(4, file, partial=True)
    assert "nothing sent: 1 problem in " in caught.value.message
    assert "STR1=900 is outside 1..127" in caught.value.message
    assert "lacks" not in caught.value.message
