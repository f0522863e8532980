#!/usr/bin/env python3
"""Drives the real controller in an X window against the simulated car, as an operator would.

Starts drovik-simcar on 127.0.0.1 (ports 9001 and 7777) and drovik with a temporary HOME whose
settings say ip=127.0.0.1 and camera=1; clicks Connect, drags the throttle stick up from its
middle and lets go, presses B, opens and closes the setup panel, switches the camera off, and
ends the program. Then checks what the car received, the camera picture and the settings file.
Every process it starts is ended, also when a check fails.
"""
import argparse
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

CAPTION = "Drovik - Remote Controller v1.0"
SETTINGS = b"\xef\xbb\xbf[setup]\r\nip=127.0.0.1\r\nreverseV=0\r\nreverseH=0\r\ncamera=1\r\n\r\n"
RECORD = struct.Struct("<7i?")

# Designed places in the window's client area.
CONNECT = (183 + 73, 31 + 16)
SETUP = (920 + 36, 10 + 16)
CLOSE = (924 + 40, 16 + 20)
BUTTON_B = (856 + 68, 170 + 23)
CAMERA_SWITCH = (616 + 8, 14 + 14)
THROTTLE_AREA_TOP = 48
THROTTLE_AREA_HEIGHT = 497.0
THROTTLE_X = 164
DRAG_FROM_Y = THROTTLE_AREA_TOP + 248
DRAG_TO_Y = THROTTLE_AREA_TOP + 148
# The middle of the camera picture: a 640 x 480 frame's left half fitted into 489 x 233.
PICTURE_CROP = "120x180+537+105"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def throttle_value(window_y):
    """The throttle mapping for a pointer height in window coordinates (no reversal)."""
    e = float(struct.unpack("f", struct.pack("f", THROTTLE_AREA_HEIGHT))[0])
    s = e * 0.7
    t = struct.unpack("f", struct.pack("f", (window_y - THROTTLE_AREA_TOP) - (e * 0.3) / 2))[0]
    v = int(((t - s / 2) * 100) / (s / 2))
    return max(-100, min(100, -v))


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True,
                          timeout=15).stdout


def records_in(path):
    data = open(path, "rb").read() if os.path.exists(path) else b""
    check(len(data) % RECORD.size == 0, "the car received whole 29-byte records (%d bytes)" % len(data))
    return [RECORD.unpack_from(data, at) for at in range(0, len(data) - len(data) % RECORD.size, RECORD.size)]


def crop_difference(a, b, work):
    for name, shot in (("a", a), ("b", b)):
        subprocess.run(["convert", shot, "-crop", PICTURE_CROP, "+repage", os.path.join(work, name + ".png")],
                       check=True, timeout=30)
    result = subprocess.run(["compare", "-metric", "RMSE", os.path.join(work, "a.png"), os.path.join(work, "b.png"),
                             "null:"], capture_output=True, text=True, timeout=30)
    # "1234.5 (0.0188)": the normalised difference is in parentheses.
    return float(result.stderr.split("(")[1].split(")")[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="drovik-e2e-")
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "Documents"))
    settings_path = os.path.join(home, "Documents", "Harvex.ini")
    with open(settings_path, "wb") as f:
        f.write(SETTINGS)
    raw = os.path.join(work, "records.bin")
    processes = []
    try:
        simcar = subprocess.Popen([os.path.join(args.bin, "drovik-simcar"), "--listen", "127.0.0.1",
                                   "--cmd-port", "9001", "--cam-port", "7777", "--raw", raw, "--duration", "150"],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        processes.append(simcar)
        ports = [simcar.stdout.readline() for _ in range(2)]
        check(any("9001" in p for p in ports) and any("7777" in p for p in ports),
              "the simulated car listens on 9001 and 7777: %s" % " ".join(p.strip() for p in ports))

        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb")
        env.pop("XDG_CONFIG_HOME", None)
        drovik = subprocess.Popen([os.path.join(args.bin, "drovik")], env=env)
        processes.append(drovik)
        window = xdotool("search", "--sync", "--onlyvisible", "--name", CAPTION).split()[0]
        geometry = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", window).split())
        origin = (int(geometry["X"]), int(geometry["Y"]))

        def at(point):
            return origin[0] + point[0], origin[1] + point[1]

        def click(point):
            xdotool("mousemove", *at(point))
            time.sleep(0.15)
            xdotool("click", "1")
            time.sleep(0.3)

        time.sleep(1.0)
        click(CONNECT)

        # Drag the throttle stick up from its middle, slowly enough that moves are not merged.
        xdotool("mousemove", *at((THROTTLE_X, DRAG_FROM_Y)))
        time.sleep(0.2)
        xdotool("mousedown", "1")
        for y in range(DRAG_FROM_Y, DRAG_TO_Y - 1, -5):
            xdotool("mousemove", *at((THROTTLE_X, y)))
            time.sleep(0.03)
        time.sleep(0.1)
        xdotool("mouseup", "1")
        time.sleep(0.3)
        drag_records = len(records_in(raw))
        click(BUTTON_B)
        time.sleep(0.5)

        # The camera picture: taken while streaming, and again with the camera switched off.
        time.sleep(1.0)
        shot_on = os.path.join(work, "camera-on.png")
        subprocess.run(["import", "-window", "root", shot_on], check=True, timeout=30)

        click(SETUP)
        click(CLOSE)
        saved = open(settings_path, "rb").read()
        check(saved == SETTINGS, "after Close the settings file holds exactly %r (got %r)" % (SETTINGS, saved))

        click(CAMERA_SWITCH)
        time.sleep(0.5)
        shot_off = os.path.join(work, "camera-off.png")
        subprocess.run(["import", "-window", "root", shot_off], check=True, timeout=30)
        difference = crop_difference(shot_on, shot_off, work)
        check(difference > 0.05, "the camera area showed a picture, not the bare backdrop (difference %.3f)" % difference)

        drovik.send_signal(signal.SIGTERM)
        try:
            code = drovik.wait(timeout=10)
            check(code == 0, "drovik ended cleanly when told to quit (status %d)" % code)
        except subprocess.TimeoutExpired:
            check(False, "drovik ended within 10 s of being told to quit")

        records = records_in(raw)
        moves = records[:drag_records]
        check(len(moves) >= 3, "the drag sent records (%d)" % len(moves))
        release_at = max((i for i, r in enumerate(moves) if r[0] == 1 and r[2] == 0 and i > 0), default=-1)
        paced = [r for r in moves[:release_at] if r[2] != 0]
        check(all(r[0] == 1 for r in moves), "every drag record is a move record")
        ys = [r[2] for r in paced]
        check(len(ys) >= 2 and ys == sorted(ys), "paced throttle values rise with the drag: %s" % ys)
        check(bool(ys) and ys[-1] == throttle_value(DRAG_TO_Y),
              "the last paced value is the final position's %d: %s" % (throttle_value(DRAG_TO_Y), ys[-1:]))
        check(release_at > 0 and moves[release_at][1:3] == (0, 0), "the release sends X 0, Y 0")
        after = records[drag_records:]
        check(len(after) >= 2 and after[0][0] == 2 and after[0][3] == 2, "B sends mode 2, data 2: %s" % after[:1])
        if len(after) >= 2:
            # A button does not commit: what follows is the last committed record, the release.
            check(release_at > 0 and after[1] == moves[release_at],
                  "the last committed record (the release) follows: %s" % (after[1],))
        check(all(r[7] is False for r in records), "the last byte of every record is 0")
    finally:
        for p in processes:
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)

    print("%d failed" % len(failures) if failures else "all checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
