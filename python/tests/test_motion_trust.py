"""tunedeck.Bus moves a joint only as asked and never past its limits: positions read soundly,
targets checked against the limits the Bus read from the servo, and under one fault aimed at a
free or position frame of ID 4 every target sent is the one asked or where the joint stands."""

import warnings

import pytest

import tunedeck

STANDS = {1: 6000, 4: 6400, 9: 7000}
LOWER, UPPER = 4300, 10000  # ID 4's; the others keep the full range

MOTION = """[Motion]
Ids=1,4,9
Rate=50
[Pose.a]
1=6500
4=7000
9=7500
[Pose.b]
1=6000
4=9000
9=7000
[Sequence]
1=a 100
2=b 100
"""


def with_limits(block_hex, lower, upper):
    """The block with LIM_R and LIM_L put in, four digits each (LIM_L at byte 16, LIM_R at 20)."""
    block = bytearray.fromhex(block_hex)
    for at, value in ((16, upper), (20, lower)):
        block[at:at + 4] = bytes((value >> 12 & 15, value >> 8 & 15, value >> 4 & 15, value & 15))
    return block.hex().upper()


def chain(make_sim, wire="and"):
    """The chain 1, 9 and 4, ID 4 with its limits 4300..10000, each joint where STANDS says."""
    sim = make_sim(ids=(1, 9), wire=wire, pace=False)
    status = sim.command("status")
    default = status.split(";")[0].split(" BLOCK ")[1]
    assert sim.command(f"attach 4 {with_limits(default, LOWER, UPPER)}") == "ok"
    for id, at in STANDS.items():
        assert sim.command(f"hand {id} {at}") == "ok"
    return sim


def targets(sim):
    """Each ID's position frame targets, free frames left out, in the order they went out."""
    out = {}
    for line in sim.frames():
        f = bytes.fromhex(line)
        if len(f) == 3 and f[0] & 0xE0 == 0x80 and (f[1] or f[2]):
            out.setdefault(f[0] & 0x1F, []).append(f[1] * 128 + f[2])
    return out


def block_reads(sim):
    return sum(1 for line in sim.frames() if bytes.fromhex(line) == b"\xa4\x00")


def test_an_id_given_twice_is_a_usage_error(make_sim):
    sim = chain(make_sim)
    with tunedeck.Bus(sim.port) as bus:
        sent = len(sim.frames())
        for call in (lambda: bus.positions([1] * 1000), lambda: bus.positions([1, 4, 1]),
                     lambda: bus.hold([4, 9, 4])):
            with pytest.raises(tunedeck.UsageError) as caught:
                call()
            assert "is given twice" in caught.value.message
        assert len(sim.frames()) == sent
        assert bus.positions([1, 4, 9]) == STANDS


def test_a_move_outside_the_limits_sends_nothing_unless_beyond_limits(make_sim):
    sim = chain(make_sim)
    with tunedeck.Bus(sim.port) as bus:
        with pytest.raises(tunedeck.UsageError) as caught:
            bus.move(4, 4000)
        assert caught.value.code == "outside-limits"
        assert caught.value.message == "ID 4: 4000 is below its LIM_R (lower) 4300; nothing sent"
        with pytest.raises(tunedeck.UsageError):
            bus.move(4, 10010)
        assert targets(sim) == {}
        # The limits were read once for this Bus.
        reads = block_reads(sim)
        assert reads >= 2
        assert bus.move(4, 10000) == 10000
        assert block_reads(sim) == reads
        assert bus.move(4, 4000, beyond_limits=True) == 4000
        assert targets(sim)[4] == [10000, 4000]

        # A block written to the servo drops what the Bus knew of its limits.
        bus.set(4, LIM_R=3800)
        assert bus.move(4, 4000) == 4000


def test_a_joint_outside_its_limits_is_held_where_it_stands_with_a_warning(make_sim):
    sim = chain(make_sim)
    assert sim.command("hand 4 4000") == "ok"
    with tunedeck.Bus(sim.port) as bus:
        with pytest.warns(UserWarning) as caught:
            assert bus.hold([1, 4, 9]) == {**STANDS, 4: 4000}
        assert [str(w.message) for w in caught] == [
            "ID 4 stands at 4000, below its LIM_R (lower) 4300: held where it stands"]
        assert targets(sim)[4] == [4000]


def test_a_dry_run_checks_the_poses_against_the_limits(make_sim, own_folders):
    sim = chain(make_sim)
    file = own_folders / "robot.motion"
    file.write_text(MOTION.replace("4=9000", "4=10500"))
    with tunedeck.Bus(sim.port) as bus:
        with pytest.raises(tunedeck.UsageError) as caught:
            bus.play(file, dry_run=True)
        assert caught.value.code == "outside-limits"
        assert "pose b: ID 4 target 10500 is above its LIM_L (upper) 10000" in caught.value.message
        file.write_text(MOTION)
        assert bus.play(file, dry_run=True)["dry_run"] is True
    assert targets(sim) == {}


def test_a_joint_never_read_soundly_gets_no_position_frame(make_sim):
    sim = chain(make_sim)
    assert sim.command("fault garbage@4/free") == "ok"
    with tunedeck.Bus(sim.port) as bus:
        for call in (lambda: bus.positions([4]), lambda: bus.hold([1, 4, 9])):
            with pytest.raises(tunedeck.DeviceError) as caught:
                call()
            assert caught.value.code == "unsound-position"
            assert ("ID 4: its position could not be read soundly (noise on the line?)"
                    in caught.value.message)
            assert caught.value.hint
    assert 4 not in targets(sim)
    assert targets(sim)[1] == [6000]


# --- one fault aimed at one free or position frame of ID 4, on both wirings ---

AIMS = {
    "hold": ["free#1", "free#2", "position#1"],
    "positions": ["free#1", "free#2"],
    "move": ["position#1"],
    # The hold at the start, the exchange measured, a frame of the play itself.
    "play": ["free#1", "free#2", "position#1", "position#2", "position#9"],
}
FAULTS = ["garbage", "digits", "collide", "second", "long", "short", "late", "lost"]
# Where each joint may be sent besides where it stands: what was asked.
PATHS = {1: (6000, 6500), 4: (6400, 9000), 9: (7000, 7500)}


@pytest.mark.parametrize("wire", ["and", "or"])
@pytest.mark.parametrize("fault", FAULTS)
@pytest.mark.parametrize("command, aim", [(c, a) for c in AIMS for a in AIMS[c]])
def test_one_fault_sends_no_joint_where_nobody_asked(make_sim, own_folders, command, aim, fault,
                                                     wire):
    sim = chain(make_sim, wire)
    file = own_folders / "robot.motion"
    file.write_text(MOTION)
    assert sim.command(f"fault {fault}:1@4/{aim}") == "ok"
    result = error = None
    with tunedeck.Bus(sim.port) as bus, warnings.catch_warnings():
        warnings.simplefilter("error")  # no joint stands outside its limits here
        try:
            if command == "hold":
                result = bus.hold([1, 4, 9])
            elif command == "positions":
                result = bus.positions([1, 4, 9])
            elif command == "move":
                result = bus.move(4, 7000)
            else:
                result = bus.play(file)
        except tunedeck.Error as e:
            error = e

    sent = targets(sim)
    for id, ts in sent.items():
        lower, upper = (LOWER, UPPER) if id == 4 else (3500, 11500)
        for t in ts:
            asked = (command == "move" and id == 4 and t == 7000) or (
                command == "play" and PATHS[id][0] <= t <= PATHS[id][1])
            assert t == STANDS[id] or asked, f"ID {id} was sent {t}: {ts}"
            assert lower <= t <= upper, f"ID {id} was sent {t}"

    # A fault the line shakes off ends as asked; only a move whose answer never came fails.
    unanswered_move = command == "move" and fault in ("lost", "short", "late")
    assert (error is not None) == unanswered_move, error
    if error is not None:
        return
    if command in ("hold", "positions"):
        assert result == STANDS
    if command == "hold":
        assert all(sent[id] for id in STANDS)
    elif command == "positions":
        assert sent == {}
    elif command == "move":
        assert result == 7000 and sent == {4: [7000]}
    else:
        assert {id: ts[0] for id, ts in sent.items()} == STANDS
        assert {id: ts[-1] for id, ts in sent.items()} == {1: 6000, 4: 9000, 9: 7000}
