"""tunedeck.Bus against the virtual servo chain 1, 4, 9: the same results as tunedeck-cli, the
same refusals, the same trust in writes."""

import json
import os
import signal
import subprocess
import threading
import time

import pytest

import tunedeck
from conftest import CLI, run_cli


def block_writes(sim):
    # Block write frames: the write class (0xC0 | id) with its 58-byte block.
    return [f for f in sim.frames() if len(f.replace(" ", "")) > 100]


def test_version_is_the_programs(sim):
    out = run_cli("--version").stdout
    assert tunedeck.__version__ in out
    assert tunedeck.__version__.count(".") >= 1


def test_scan_finds_the_chain(sim):
    with tunedeck.Bus(sim.port) as bus:
        assert bus.scan() == [1, 4, 9]
        assert bus.scan(range=range(2, 9)) == [4]
        assert bus.path == sim.device or os.path.realpath(bus.path) == sim.device


def test_read_equals_the_command_line(sim):
    cli = run_cli("read", "--json", "--port", sim.port, "--id", "4")
    assert cli.returncode == 0, cli.stderr
    expected = json.loads(cli.stdout)
    with tunedeck.Bus(sim.port) as bus:
        values = bus.read(4)
        block = bus.read_block(4)
    assert values == {**expected["parameters"], "OFFSET": expected["offset"]}
    assert list(values)[:2] == ["STR1", "SPD1"] and list(values)[-1] == "OFFSET"
    assert isinstance(block, bytes) and len(block) == 58
    assert block.hex().upper() == expected["block"].replace(" ", "").upper()


def test_set_changes_exactly_the_named_parameters_and_keeps_a_snapshot(sim, own_folders):
    with tunedeck.Bus(sim.port) as bus:
        others = {i: bus.read_block(i) for i in (1, 9)}
        before = bus.read(4)
        assert before["STR1"] != 80 and before["SAF"] != 200
        changes = bus.set(4, STR1=80, SAF=200)
        assert changes == [("STR1", before["STR1"], 80), ("SAF", before["SAF"], 200)]
        assert bus.read(4) == {**before, "STR1": 80, "SAF": 200}
        assert {i: bus.read_block(i) for i in (1, 9)} == others
        [snapshot] = bus.snapshots
        assert snapshot.startswith(str(own_folders / "state" / "tunedeck"))
        assert os.path.isfile(snapshot)

        # A dry run tells the change and sends no write.
        writes = len(block_writes(sim))
        assert bus.set(4, STR1=90, dry_run=True) == [("STR1", 80, 90)]
        assert bus.read(4)["STR1"] == 80
        assert len(block_writes(sim)) == writes
        assert bus.snapshots == []
        # A value equal to the stored one changes nothing.
        assert bus.set(4, STR1=80) == []


def test_snapshots_and_their_failure(sim, own_folders, monkeypatch):
    # Without snapshots, as --no-snapshot.
    with tunedeck.Bus(sim.port, snapshot=False) as bus:
        assert bus.set(4, STR1=70) == [("STR1", 60, 70)]
        assert bus.snapshots == []
    assert not (own_folders / "state").exists()

    # No write goes out whose replaced block cannot be kept.
    (own_folders / "blocked").write_text("a file where the folder would go")
    monkeypatch.setenv("XDG_STATE_HOME", str(own_folders / "blocked"))
    with tunedeck.Bus(sim.port) as bus:
        writes = len(block_writes(sim))
        with pytest.raises(tunedeck.DeviceError) as caught:
            bus.set(4, STR1=90)
        assert caught.value.code == "snapshot-failed"
        assert len(block_writes(sim)) == writes
        assert bus.read(4)["STR1"] == 70


def test_the_traffic_trace(sim, own_folders):
    trace = own_folders / "bus.trace"
    with tunedeck.Bus(sim.port, trace=trace) as bus:
        bus.read_block(4)
    assert len(trace.read_text().splitlines()) >= 2
    with pytest.raises(tunedeck.UsageError):
        tunedeck.Bus(sim.port, trace=own_folders / "no-folder" / "bus.trace")


@pytest.mark.parametrize(
    "call, words",
    [
        (lambda b: b.set(4, STR1=999), "999 is outside 1..127"),
        (lambda b: b.set(4, STR1=1.5), "not a whole number"),
        (lambda b: b.set(4, REVERSE=True), "not a whole number"),
        (lambda b: b.set(4, NOPE=1), "no parameter NOPE"),
        (lambda b: b.set(4, str1=80), "no parameter str1"),
        (lambda b: b.set(4), "names no parameter"),
        (lambda b: b.set(32, STR1=80), "ID 32 is outside 0..31"),
        (lambda b: b.move(4, 7505), "7505"),
        (lambda b: b.move(4, 20000), "20000"),
        (lambda b: b.offset(4, 300), "300"),
        (lambda b: b.offset(4), "one of them"),
        (lambda b: b.offset(4, 150, step=1), "one of them"),
    ],
)
def test_refused_values_send_nothing(sim, call, words):
    with tunedeck.Bus(sim.port) as bus:
        sent = len(sim.frames())
        with pytest.raises(tunedeck.UsageError) as caught:
            call(bus)
        time.sleep(0.05)
        assert len(sim.frames()) == sent
    assert isinstance(caught.value, ValueError)
    assert caught.value.code == "usage"
    assert words in caught.value.message


def test_port_errors(sim, own_folders):
    with pytest.raises(tunedeck.PortError) as caught:
        tunedeck.Bus(own_folders / "no-such-port")
    assert isinstance(caught.value, OSError)
    assert caught.value.code == "no-such-device"
    assert caught.value.hint

    with pytest.raises(tunedeck.PortError) as caught:
        tunedeck.Bus("COM7")
    assert caught.value.code == "no-such-device"

    # COMn through section "Ports" of the programs' settings file.
    settings = own_folders / "config" / "tunedeck" / "Tunedeck.ini"
    settings.parent.mkdir(parents=True)
    settings.write_text(f"[Ports]\r\nCOM3={sim.port}\r\n")
    with tunedeck.Bus("com3") as bus:
        assert bus.scan(range=[4]) == [4]


def test_a_busy_port_names_its_holder(sim):
    # Another program: tunedeck-cli watching the joint holds the port until it is stopped.
    watch = subprocess.Popen(
        [CLI, "watch", "--port", sim.port, "--id", "4", "--interval", "50"],
        stdout=subprocess.PIPE, text=True)
    try:
        assert watch.stdout.readline()
        with pytest.raises(tunedeck.PortError) as caught:
            tunedeck.Bus(sim.port)
        assert caught.value.code == "port-busy"
        assert f"PID {watch.pid}" in caught.value.message
    finally:
        watch.terminate()
        watch.wait(timeout=10)

    # Another Bus of this program.
    with tunedeck.Bus(sim.port) as bus:
        with pytest.raises(tunedeck.PortError) as caught:
            tunedeck.Bus(sim.port)
        assert caught.value.code == "port-busy"
        assert f"PID {os.getpid()}" in caught.value.message
        assert bus.scan(range=[1]) == [1]
    # Let go at the end of the with block.
    with tunedeck.Bus(sim.port) as bus:
        assert bus.scan(range=[9]) == [9]


def test_a_write_the_device_does_not_store_fails_its_verify(make_sim):
    sim = make_sim(faults=["nostore"])
    with tunedeck.Bus(sim.port) as bus:
        before = bus.read(4)["STR1"]
        with pytest.raises(tunedeck.DeviceError) as caught:
            bus.set(4, STR1=before % 127 + 1)
        assert caught.value.code == "verify-failed"
        assert "STR1" in caught.value.message
        assert bus.read(4)["STR1"] == before


def test_a_silent_id_is_a_device_error(sim):
    with tunedeck.Bus(sim.port) as bus:
        with pytest.raises(tunedeck.DeviceError) as caught:
            bus.read(5)
        assert caught.value.code == "no-answer"
        with pytest.raises(tunedeck.DeviceError):
            bus.set(5, STR1=80)


def test_positions_then_hold(sim):
    with tunedeck.Bus(sim.port) as bus:
        positions = bus.positions([1, 4, 9])
        assert sorted(positions) == [1, 4, 9]
        assert all(3500 <= p <= 11500 for p in positions.values())
        assert bus.move(4, 7500) == 7500
        positions = bus.positions([1, 4, 9])  # limp again
        held = bus.hold([1, 4, 9])
        assert sorted(held) == [1, 4, 9]
        for id, target in held.items():
            assert abs(target - positions[id]) <= 10
            # The last position-class frame each joint received is the position frame to its
            # target (the block reads of its limits follow it).
            mine = [bytes.fromhex(f) for f in sim.frames()]
            mine = [f for f in mine if f[0] & 0x1F == id and f[0] & 0xE0 == 0x80]
            assert len(mine[-1]) == 3 and mine[-1][0] & 0xE0 == 0x80, mine[-1].hex()
            assert mine[-1][1] * 128 + mine[-1][2] == target
        with pytest.raises(tunedeck.DeviceError):
            bus.hold([4, 12])  # no servo 12 on the line


def test_offset_by_value_and_by_steps(sim):
    with tunedeck.Bus(sim.port) as bus:
        stored = bus.read(4)["OFFSET"]
        assert bus.offset(4, 150) == (stored, 150)
        assert bus.offset(4, step=+2) == (150, 152)
        assert bus.offset(4, step=-3) == (152, 149)
        assert bus.offset(4, 149) == (149, 149)
        writes = len(block_writes(sim))
        assert bus.offset(4, 200, dry_run=True) == (149, 200)
        assert bus.offset(4, step=+5, dry_run=True) == (149, 154)
        assert len(block_writes(sim)) == writes
        assert bus.read(4)["OFFSET"] == 149
        with pytest.raises(tunedeck.UsageError):
            bus.offset(4, step=+100)
        assert bus.read(4)["OFFSET"] == 149


def test_program_reads_its_file_strictly(sim, own_folders):
    file = own_folders / "arm.VXP"
    assert run_cli("read", "--port", sim.port, "--id", "1", "-o", str(file)).returncode == 0
    text = file.read_text()
    with tunedeck.Bus(sim.port) as bus:
        want = bus.read(1)
        assert bus.program(4, file) is not None
        got = bus.read(4)
        assert {k: v for k, v in got.items() if k != "OFFSET"} == {
            k: v for k, v in want.items() if k != "OFFSET"
        }
        # A key missing or a value out of range: refused, nothing sent.
        for bad in (text.replace("STR1", "STRX"), text.replace("SAF=", "SAF=9")):
            file.write_text(bad)
            sent = len(sim.frames())
            with pytest.raises(tunedeck.UsageError):
                bus.program(4, file)
            assert len(sim.frames()) == sent
        with pytest.raises(tunedeck.UsageError):
            bus.program(4, own_folders / "none.VXP")


def test_program_partial_sets_only_the_keys_the_file_has(sim, own_folders):
    file = own_folders / "part.VXP"
    assert run_cli("read", "--port", sim.port, "--id", "1", "-o", str(file)).returncode == 0
    kept = [line for line in file.read_text().splitlines() if "=" not in line]
    with tunedeck.Bus(sim.port) as bus:
        before = bus.read(4)
        file.write_text("\n".join(kept + ["STR1=80", "PUNCH=9"]) + "\n")
        with pytest.raises(tunedeck.UsageError):
            bus.program(4, file)  # keys missing: refused without partial
        changes = bus.program(4, file, partial=True)
        assert {name for name, _, _ in changes} <= {"STR1", "PUNCH"}
        assert bus.read(4) == {**before, "STR1": 80, "PUNCH": 9}
        # A value out of range is refused all the same, nothing sent.
        file.write_text("\n".join(kept + ["STR1=80", "SAF=9999"]) + "\n")
        sent = len(sim.frames())
        with pytest.raises(tunedeck.UsageError):
            bus.program(4, file, partial=True)
        assert len(sim.frames()) == sent


def test_backup_then_restore_gives_every_block_back(sim, own_folders):
    file = own_folders / "robot.ini"
    with tunedeck.Bus(sim.port) as bus:
        blocks = {i: bus.read_block(i) for i in (1, 4, 9)}
        assert bus.backup(file) == [1, 4, 9]
        bus.set(1, STR1=11, PUNCH=9)
        bus.offset(4, 101)
        bus.set(9, LIM_L=9000, DUMP=2)
        assert bus.restore(file, only=[4]) == [4]
        assert bus.read_block(4) == blocks[4]
        assert bus.read_block(9) != blocks[9]
        assert bus.restore(file) == [1, 4, 9]
        assert {i: bus.read_block(i) for i in (1, 4, 9)} == blocks
        with pytest.raises(tunedeck.UsageError):
            bus.restore(file, only=[5])
        with pytest.raises(tunedeck.UsageError):
            bus.restore(own_folders / "none.ini")


def test_the_bus_works_without_the_interpreter_lock(make_sim):
    # The device's latency makes each of the two block reads last 100 ms. Held through them, the
    # lock would stop the counting thread for the whole call.
    sim = make_sim(ids=(4,), latency_us=100000)
    with tunedeck.Bus(sim.port, timeout_ms=1000) as bus:
        ticks = []
        stop = threading.Event()

        def counter():
            while not stop.is_set():
                ticks.append(time.monotonic())

        thread = threading.Thread(target=counter)
        thread.start()
        try:
            time.sleep(0.02)
            began = time.monotonic()
            bus.read_block(4)
            ended = time.monotonic()
        finally:
            stop.set()
            thread.join()
    during = [t for t in ticks if began <= t <= ended]
    longest = max(b - a for a, b in zip([began] + during, during + [ended]))
    assert ended - began > 0.2
    assert len(during) > 1000
    assert longest < (ended - began) / 2


def test_a_second_thread_gets_a_clear_error(make_sim):
    sim = make_sim(ids=(4,), latency_us=20000)
    with tunedeck.Bus(sim.port, timeout_ms=1000) as bus:
        busy = threading.Event()
        done = threading.Event()
        failures = []

        def reads():
            try:
                while not done.is_set():
                    busy.set()
                    bus.read_block(4)
            except Exception as e:  # noqa: BLE001 - the test reports any failure
                failures.append(e)

        thread = threading.Thread(target=reads)
        thread.start()
        busy.wait()
        errors = []
        for _ in range(200):
            try:
                bus.read_block(4)
            except tunedeck.UsageError as e:
                errors.append(e)
                break
        done.set()
        thread.join()
        assert failures == []
        assert errors and "another thread" in errors[0].message
        # Free again once the other thread is done.
        assert len(bus.read_block(4)) == 58


def test_a_closed_bus_says_so(sim):
    with tunedeck.Bus(sim.port) as bus:
        pass
    with pytest.raises(tunedeck.UsageError) as caught:
        bus.read(4)
    assert "closed" in caught.value.message


def test_the_type_stub_names_what_the_module_has():
    import ast

    stub = ast.parse(open(os.path.join(os.path.dirname(tunedeck.__file__), "__init__.pyi")).read())
    classes = {c.name: c for c in stub.body if isinstance(c, ast.ClassDef)}
    assert set(classes) == {"Error", "UsageError", "PortError", "DeviceError", "Bus"}
    stubbed = {f.name for f in classes["Bus"].body if isinstance(f, ast.FunctionDef)}
    public = {n for n in vars(tunedeck.Bus) if not n.startswith("_")}
    assert public <= stubbed
    assert stubbed - public <= {"__init__", "__enter__", "__exit__"}


MOTION = """[Motion]
Ids=1,4,9
Rate=50
[Pose.stand]
1=7500
4=7500
9=7500
[Pose.wave]
1=9000
4=6000
9=7500
[Sequence]
1=stand 600
2=wave 500
3=stand 400
"""


def position_frames(sim):
    """Each ID's position frames in the order they went out: their targets, 0 for a free frame."""
    out = {}
    for line in sim.frames():
        f = bytes.fromhex(line)
        if len(f) == 3 and f[0] & 0xE0 == 0x80:
            out.setdefault(f[0] & 0x1F, []).append(f[1] * 128 + f[2])
    return out


def test_play_runs_the_sequence_as_the_command_line(sim, own_folders):
    file = own_folders / "robot.motion"
    file.write_text(MOTION)
    cli = run_cli("--json", "play", str(file), "--dry-run")
    assert cli.returncode == 0, cli.stderr
    expected = json.loads(cli.stdout)
    with tunedeck.Bus(sim.port) as bus:
        dry = bus.play(file, dry_run=True)
        assert {k: dry[k] for k in ("rate", "steps", "frames", "sequence_ms")} == {
            k: expected[k] for k in ("rate", "steps", "frames", "sequence_ms")
        }
        assert position_frames(sim) == {}  # a dry run sends nothing

        played = bus.play(file)
    assert played["rate"] == 50 and played["ids"] == [1, 4, 9]
    assert played["rounds"] + played["dropped"] == dry["frames"]
    assert played["frames"] == 3 * played["rounds"] and played["unanswered"] == 0
    assert played["duration_ms"] >= 1400
    # Each joint through the wave and back, ending on the last pose and holding it.
    targets = position_frames(sim)
    for id, wave in ((1, 9000), (4, 6000), (9, 7500)):
        # The two free frames of the sound read that starts the play come first.
        assert targets[id][:2] == [0, 0] and 0 not in targets[id][2:], f"ID {id} went limp"
        assert wave in targets[id] and targets[id][-1] == 7500, targets[id]


def test_play_refuses_before_anything_moves(sim, own_folders):
    file = own_folders / "robot.motion"
    with tunedeck.Bus(sim.port) as bus:
        bus.set(1, LIM_L=8500)
        before = position_frames(sim)  # the set's own (a free frame), not the play's
        file.write_text(MOTION)
        with pytest.raises(tunedeck.UsageError) as caught:
            bus.play(file)
        assert f"{file}:8: pose wave: ID 1 target 9000 is above its LIM_L (upper) 8500" in str(
            caught.value
        )
        broken = MOTION.replace("2=wave 500", "2=wav 500")
        file.write_text(broken)
        with pytest.raises(tunedeck.UsageError) as caught:
            bus.play(file)
        assert f"{file}:14: step 2: no pose named wav" in str(caught.value)
        file.write_text(MOTION)
        for bad in ({"loop": -1}, {"rate": 0}, {"rate": 1001}):
            with pytest.raises(tunedeck.UsageError):
                bus.play(file, **bad)
        assert position_frames(sim) == before
        with pytest.raises(tunedeck.DeviceError) as caught:
            file.write_text(MOTION.replace("Ids=1,4,9", "Ids=1,4,12").replace("9=", "12="))
            bus.play(file)
        assert "ID 12 did not answer" in str(caught.value)
        assert position_frames(sim) == before


def test_ctrl_c_stops_the_play_with_the_joints_holding(sim, own_folders):
    file = own_folders / "robot.motion"
    file.write_text(MOTION)
    timer = threading.Timer(0.8, os.kill, (os.getpid(), signal.SIGINT))
    with tunedeck.Bus(sim.port) as bus:
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            bus.play(file, loop=0)
        timer.join()
        # Each joint's last two frames: the hold's free frame, then a position frame.
        for id, targets in position_frames(sim).items():
            assert targets[-2] == 0 and 3500 <= targets[-1] <= 11500, (id, targets[-4:])
        assert bus.read(4)["STR1"] > 0  # the Bus works on
    # The interpreter's own Ctrl-C is back.
    with pytest.raises(KeyboardInterrupt):
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
