#!/usr/bin/env python3
"""Drives the real controller in an X window under a window manager (Openbox), as an operator would.

Runs on the display that tests/shared/on-xvfb.sh gives it, starts Openbox there, and plays these stories:

- driving: drovik-simcar on 127.0.0.1 (ports 9001 and 7777) and drovik with a temporary HOME whose
  settings say ip=127.0.0.1 and camera=1. The caption in the title bar the window manager draws;
  Connect; a drag of the throttle stick; B; maximise and restore through the window manager, with
  the controls following; CAMERA off and on by a click at the right end of its box; the car's
  camera stopping (the picture blanks, and a line over the view says why) and coming back (the
  picture returns by itself); Setup and Close; the end on SIGTERM. Then what the car received and
  the settings file.
- starts that need no car (a table): a fresh home without Documents, and a saved camera address
  that the camera cannot use.
- the car switched off: Connect shows one error box at once and keeps the setup panel open; after
  OK (clicked with the mouse) and Close, the pointer's way from the camera picture up to Setup and
  the click on Setup show none; a press on a stick and B each try once more and show one box;
  then the car appears and the next drag reaches it, then the car restarts and the next drag still
  arrives.

Every wait is for the event itself (a window, a record, a file, a screenshot change) and bounded.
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
import threading
import time

CAPTION = "Drovik - Remote Controller v1.0"
BOX_CAPTION = "Drovik"
BOM = b"\xef\xbb\xbf"


def settings(ip, camera):
    return BOM + b"[setup]\r\nip=%s\r\nreverseV=0\r\nreverseH=0\r\ncamera=%d\r\n\r\n" % (ip, camera)


RECORD = struct.Struct("<7i?")
MODE_MOVE, MODE_BUTTON = 1, 2

# Designed places in the window's client area (1024 x 600).
DESIGN = (1024, 600)
CONNECT = (183 + 73, 31 + 16)
SETUP = (920 + 36, 10 + 16)
CLOSE = (924 + 40, 16 + 20)
BUTTON_B = (856 + 68, 170 + 23)
CAMERA_RIGHT_END = (616 + 134, 14 + 14)  # past the word CAMERA, inside the 138 x 28 box
BACKDROP = (340, 20)
PICTURE = (600, 200)  # the camera area, which takes no pointer input: backdrop to the window
# Where the setup panel's gradient is near white and the window's backdrop is dark.
PANEL_PROBE = (500, 590)
THROTTLE_AREA_TOP = 48
THROTTLE_AREA_HEIGHT = 497.0
THROTTLE_X = 164
DRAG_FROM_Y = THROTTLE_AREA_TOP + 248
DRAG_TO_Y = THROTTLE_AREA_TOP + 148
# The middle of the camera picture: a 640 x 480 frame's left half fitted into 489 x 233.
PICTURE_CROP = "120x180+537+105"
# While the view has no picture, one line over its middle says why: the part of the picture
# above that line, and the band of the line itself.
ABOVE_STATUS_CROP = "120x75+537+105"
STATUS_CROP = "240x24+476+184"
OUTSIDE_THE_WINDOW = (4, 796)  # a screen point of the 1280 x 800 display that the window never covers

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def wait_until(predicate, timeout=10.0):
    """Polls predicate until it gives a true value or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(0.02)


def run(*command, timeout=15):
    return subprocess.run([str(c) for c in command], check=True, capture_output=True, text=True,
                          timeout=timeout).stdout


def xdotool(*args):
    return run("xdotool", *args)


def throttle_value(window_y):
    """The throttle mapping for a pointer height in window coordinates (no reversal)."""
    e = float(struct.unpack("f", struct.pack("f", THROTTLE_AREA_HEIGHT))[0])
    s = e * 0.7
    t = struct.unpack("f", struct.pack("f", (window_y - THROTTLE_AREA_TOP) - (e * 0.3) / 2))[0]
    v = int(((t - s / 2) * 100) / (s / 2))
    return max(-100, min(100, -v))


def file_state(path):
    """What changes when a save replaces the file: its inode and time, or None while it is missing."""
    try:
        st = os.stat(path)
        return st.st_ino, st.st_mtime_ns
    except FileNotFoundError:
        return None


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def picture_difference(a, b, work, crop=PICTURE_CROP):
    for name, shot in (("a", a), ("b", b)):
        run("convert", shot, "-crop", crop, "+repage", os.path.join(work, name + ".png"), timeout=30)
    result = subprocess.run(["compare", "-metric", "RMSE", os.path.join(work, "a.png"), os.path.join(work, "b.png"),
                             "null:"], capture_output=True, text=True, timeout=30)
    # "1234.5 (0.0188)": the normalised difference is in parentheses.
    return float(result.stderr.split("(")[1].split(")")[0])


class Processes:
    """Ends every process it started, last first."""

    def __init__(self):
        self.started = []

    def add(self, process):
        self.started.append(process)
        return process

    def end_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


class Car:
    """drovik-simcar on 127.0.0.1:9001 and 7777, writing the command bytes it receives to a file."""

    def __init__(self, bin_dir, raw, processes):
        self.raw = raw
        self.lines = []
        self.process = processes.add(subprocess.Popen(
            [os.path.join(bin_dir, "drovik-simcar"), "--listen", "127.0.0.1", "--cmd-port", "9001",
             "--cam-port", "7777", "--raw", raw, "--duration", "170"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True))
        threading.Thread(target=self._read, daemon=True).start()
        listening = wait_until(lambda: self.said("command port: 9001") and self.said("camera port: 7777"))
        check(listening, "the simulated car listens on 9001 and 7777: %s" % " | ".join(self.lines[:2]))

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.strip())

    def said(self, text):
        return any(text in line for line in self.lines)

    def records(self):
        data = read_bytes(self.raw) if os.path.exists(self.raw) else b""
        whole = len(data) - len(data) % RECORD.size
        return [RECORD.unpack_from(data, at) for at in range(0, whole, RECORD.size)]

    def wait_records(self, count, timeout=10.0):
        return wait_until(lambda: len(self.records()) >= count, timeout)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Drovik:
    """The controller with its own HOME, and its window as the window manager shows it."""

    def __init__(self, bin_dir, home, processes):
        env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=home)
        env.pop("XDG_CONFIG_HOME", None)
        self.process = processes.add(subprocess.Popen([os.path.join(bin_dir, "drovik")], env=env))
        # Found by the start of its caption: the exact caption is a check of its own.
        self.window = wait_until(lambda: self._find("^" + CAPTION, lambda title: title.startswith(CAPTION), True))
        check(bool(self.window), "the window opened")
        self.window = self.window[0] if self.window else None

    def _find(self, pattern, accept, visible):
        """Windows of the process whose title xdotool matches (loosely: in any case) and accept takes."""
        try:
            found = xdotool("search", "--all", *(["--onlyvisible"] if visible else []), "--pid", self.process.pid,
                            "--name", pattern).split()
        except subprocess.CalledProcessError:
            return []
        return [w for w in found if accept(self.title(w) or "")]

    @staticmethod
    def title(window):
        try:
            line = run("xprop", "-id", window, "_NET_WM_NAME")
        except subprocess.CalledProcessError:
            return None
        return line.split("=", 1)[1].strip().strip('"') if "=" in line else None

    @staticmethod
    def is_dialog(window):
        try:
            return "_NET_WM_WINDOW_TYPE_DIALOG" in run("xprop", "-id", window, "_NET_WM_WINDOW_TYPE")
        except subprocess.CalledProcessError:
            return False

    @staticmethod
    def describe(windows):
        """Title, type and map state of each window, for a failure's message."""
        described = []
        for w in windows:
            try:
                props = run("xprop", "-id", w, "_NET_WM_NAME", "_NET_WM_WINDOW_TYPE").replace("\n", "; ")
                state = [l.strip() for l in run("xwininfo", "-id", w).splitlines() if "Map State" in l]
            except subprocess.CalledProcessError:
                props, state = "gone", []
            described.append("%s: %s %s" % (w, props, state))
        return described

    def boxes(self, visible=True):
        """The error boxes: shown ones, or (visible=False) every box window that exists."""
        found = self._find("^%s$" % BOX_CAPTION, lambda title: title == BOX_CAPTION, visible)
        return [w for w in found if self.is_dialog(w)]

    def dismiss(self, box):
        xdotool("windowactivate", "--sync", box)
        xdotool("key", "Return")
        return wait_until(lambda: not self.boxes(visible=False))

    def click_ok(self, box):
        """Dismisses the box as a mouse user does: a click on its OK button, at the lower right."""
        shell = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", box).split())
        xdotool("mousemove", "--window", box, int(shell["WIDTH"]) - 50, int(shell["HEIGHT"]) - 24)
        xdotool("click", "1")
        return wait_until(lambda: not self.boxes(visible=False))

    def panel_shown(self):
        """Whether the setup panel covers the window: its gradient is near white at the bottom."""
        out = run("import", "-window", self.window, "-crop", "1x1+%d+%d" % PANEL_PROBE, "txt:-", timeout=30)
        top = float(out.splitlines()[0].split(",")[2])
        values = [float(v) for v in out.splitlines()[1].split("(")[1].split(")")[0].split(",")[:3]]
        return sum(values) / 3 / top > 0.6

    def geometry(self):
        shell = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", self.window).split())
        return int(shell["WIDTH"]), int(shell["HEIGHT"])

    def allowed_actions(self):
        return run("xprop", "-id", self.window, "_NET_WM_ALLOWED_ACTIONS")

    def icon_sizes(self):
        """The sizes of the window's own icon (_NET_WM_ICON), as "WxH"."""
        listing = run("xprop", "-id", self.window, "-notype", "_NET_WM_ICON")
        return [line.split("(", 1)[1].split(")", 1)[0].replace(" ", "")
                for line in listing.splitlines() if "Icon (" in line]

    def window_class(self):
        return run("xprop", "-id", self.window, "-notype", "WM_CLASS").split("=", 1)[-1].strip()

    def move(self, point):
        xdotool("mousemove", "--window", self.window, point[0], point[1])

    def click(self, point):
        self.move(point)
        xdotool("click", "1")

    def shot(self, path):
        run("import", "-window", self.window, path, timeout=30)
        return path

    def alive(self):
        return self.process.poll() is None

    def quit(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return None


def make_home(work, name, documents, settings_file):
    home = os.path.join(work, name)
    os.makedirs(home)
    docs = os.path.join(home, "Documents")
    if documents:
        os.makedirs(docs)
        if settings_file is not None:
            with open(os.path.join(docs, "Harvex.ini"), "wb") as f:
                f.write(settings_file)
    return home, os.path.join(docs, "Harvex.ini")


def save_and_wait(app, path, button):
    """Presses Close or Connect and waits for the save to replace the file."""
    before = file_state(path)
    app.click(button)
    return wait_until(lambda: file_state(path) not in (None, before))


def drag_throttle(app, car, from_y, to_y, step=-5):
    """Presses on the throttle stick, moves it a step at a time and lets go. Each step waits for its
    paced record, so no two moves fall into one pacing period and none is merged by the X server."""
    sent = len(car.records())
    app.move((THROTTLE_X, from_y))
    xdotool("mousedown", "1")
    arrived = car.wait_records(sent + 1, 3.0)
    for y in range(from_y + step, to_y + step // abs(step), step):
        sent = len(car.records())
        app.move((THROTTLE_X, y))
        arrived = arrived and car.wait_records(sent + 1, 3.0)
    sent = len(car.records())
    xdotool("mouseup", "1")
    return arrived and car.wait_records(sent + 1, 3.0)


def driving(bin_dir, work, processes):
    print("== driving, with the car and the camera", flush=True)
    good = settings(b"127.0.0.1", 1)
    home, settings_path = make_home(work, "driving", True, good)
    car = Car(bin_dir, os.path.join(work, "driving.bin"), processes)
    app = Drovik(bin_dir, home, processes)
    if not app.window:
        app.quit()
        return
    check(app.title(app.window) == CAPTION, "the title bar reads exactly %r: %r" % (CAPTION, app.title(app.window)))
    # The title bar and the task switcher show the program's own icon, and the window's class
    # names the desktop entry (drovik.desktop), so that a desktop matches the two.
    sizes = app.icon_sizes()
    check("16x16" in sizes and "48x48" in sizes, "the window carries the program's icon: %s" % sizes)
    check(app.window_class() == '"drovik", "drovik"', "the window's class names drovik.desktop: %s" % app.window_class())
    actions = app.allowed_actions()
    check("_NET_WM_ACTION_MAXIMIZE_HORZ" in actions and "_NET_WM_ACTION_MAXIMIZE_VERT" in actions,
          "the window manager offers maximise: %s" % actions.strip())

    check(save_and_wait(app, settings_path, CONNECT), "Connect saved the settings")
    check(wait_until(lambda: not app.panel_shown()), "Connect with the car listening closed the panel")
    check(not app.boxes(visible=False), "Connect with the car listening shows no box")
    check(drag_throttle(app, car, DRAG_FROM_Y, DRAG_TO_Y), "every step of the drag reached the car")
    drag_records = len(car.records())
    app.click(BUTTON_B)
    check(car.wait_records(drag_records + 1), "B reached the car")

    # Maximise and restore through the window manager: both stick releases go out, and B sits
    # where its scale alignment puts it.
    for state, action in (("maximised", "add"), ("restored", "remove")):
        sent = len(car.records())
        run("wmctrl", "-i", "-r", app.window, "-b", "%s,maximized_vert,maximized_horz" % action)
        size = wait_until(lambda: (app.geometry() != DESIGN) == (action == "add") and app.geometry())
        check(bool(size), "the window manager %s the window: %s" % (state, app.geometry()))
        check(car.wait_records(sent + 2), "the resize released both sticks (%d records)" % (len(car.records()) - sent))
        released = car.records()[-2:]
        check(all(r[0] == MODE_MOVE and r[1:3] == (0, 0) for r in released), "both release records: %s" % released)
        width, height = app.geometry()
        sent = len(car.records())
        app.click((round(BUTTON_B[0] * width / DESIGN[0]), round(BUTTON_B[1] * height / DESIGN[1])))
        pressed = wait_until(lambda: any(r[0] == MODE_BUTTON and r[3] == 2 for r in car.records()[sent:]))
        check(pressed, "%s at %dx%d, B is where it scales to" % (state, width, height))

    # The camera picture, streaming since the start. A click at the right end of CAMERA switches
    # it off: the bare backdrop of the camera area is the picture of "no picture" from then on.
    check(wait_until(lambda: car.said("streaming")), "the camera streams to the window")
    shot_on = app.shot(os.path.join(work, "camera-on.png"))
    shot_off = os.path.join(work, "camera-off.png")
    app.click(CAMERA_RIGHT_END)
    gone = wait_until(lambda: picture_difference(shot_on, app.shot(shot_off), work) > 0.05)
    check(gone, "the click at the right end of CAMERA switched the picture off")

    def now_showing(name):
        return app.shot(os.path.join(work, name))

    def bare(name):
        return picture_difference(shot_off, now_showing(name), work) < 0.02

    # No picture: the backdrop shows, with the status line over its middle.
    def blank(name):
        return picture_difference(shot_off, now_showing(name), work, ABOVE_STATUS_CROP) < 0.02

    app.click(CAMERA_RIGHT_END)
    check(wait_until(lambda: not blank("camera-on-again.png"), timeout=15.0), "CAMERA on again shows the picture")

    # The car's camera program dies (SIGUSR1 stops the simulated car's camera as a crash would):
    # the picture blanks instead of standing there as if live; when the camera comes back
    # (SIGUSR2), the picture returns by itself.
    car.process.send_signal(signal.SIGUSR1)
    check(wait_until(lambda: car.said("camera: stopped")), "the simulated car's camera stopped")
    check(wait_until(lambda: blank("camera-stopped.png"), timeout=15.0), "the picture blanked when the car's camera stopped")
    stopped = os.path.join(work, "camera-stopped.png")
    check(picture_difference(shot_off, stopped, work, STATUS_CROP) > 0.02, "a line over the blank view says why")
    car.process.send_signal(signal.SIGUSR2)
    check(wait_until(lambda: car.said("camera: started")), "the simulated car's camera started again")
    check(wait_until(lambda: not blank("camera-back.png"), timeout=15.0),
          "the picture came back by itself with the car's camera")

    # Setup and Close keep the file as it was; then CAMERA off is saved at the next Close.
    app.click(SETUP)
    check(save_and_wait(app, settings_path, CLOSE), "Close saved the settings")
    saved = read_bytes(settings_path)
    check(saved == good, "after Close the settings file holds exactly %r (got %r)" % (good, saved))
    app.click(CAMERA_RIGHT_END)
    check(wait_until(lambda: bare("camera-off-again.png")), "CAMERA off again leaves the bare backdrop")
    app.click(SETUP)
    check(save_and_wait(app, settings_path, CLOSE), "Close saved the settings again")
    check(read_bytes(settings_path) == settings(b"127.0.0.1", 0), "the camera is saved as off")

    code = app.quit()
    check(code == 0, "drovik ended cleanly when told to quit (status %s)" % code)

    records = car.records()
    moves = records[:drag_records]
    check(len(moves) >= 3, "the drag sent records (%d)" % len(moves))
    check(all(r[0] == MODE_MOVE for r in moves), "every drag record is a move record")
    ys = [r[2] for r in moves[:-1]]
    check(len(ys) >= 2 and ys == sorted(ys), "paced throttle values rise with the drag: %s" % ys)
    check(bool(ys) and ys[-1] == throttle_value(DRAG_TO_Y),
          "the last paced value is the final position's %d: %s" % (throttle_value(DRAG_TO_Y), ys[-1:]))
    check(bool(moves) and moves[-1][1:3] == (0, 0), "the release sends X 0, Y 0")
    after = records[drag_records:]
    check(len(after) >= 2 and after[0][0] == MODE_BUTTON and after[0][3] == 2, "B sends mode 2, data 2: %s" % after[:1])
    if len(after) >= 2:
        # A button does not commit: what follows is the last committed record, the release.
        check(after[1] == moves[-1], "the last committed record (the release) follows: %s" % (after[1],))
    check(all(r[7] is False for r in records), "the last byte of every record is 0")
    car.stop()


# Starts that need no car. Name, Documents folder present, settings file (None: none), the
# error box expected at start, and the settings file after Close.
STARTS = [
    ("fresh home without Documents", False, None, False, settings(b"192.168.4.1", 0)),
    ("saved camera address the camera cannot use", True, settings(b"127.0.0.1:80", 1), True,
     settings(b"127.0.0.1:80", 0)),
]


def start(bin_dir, work, processes, row):
    name, documents, settings_file, box_expected, after_close = row
    print("== start: %s" % name, flush=True)
    home, settings_path = make_home(work, name.replace(" ", "-"), documents, settings_file)
    app = Drovik(bin_dir, home, processes)
    if not app.window:
        app.quit()
        return
    if box_expected:
        boxes = wait_until(lambda: app.boxes())
        check(len(boxes) == 1 and len(app.boxes(visible=False)) == 1, "%s: one error box" % name)
        if boxes:
            check(bool(app.dismiss(boxes[0])), "%s: the box went with OK" % name)
    check(save_and_wait(app, settings_path, CLOSE), "%s: Close saved the settings" % name)
    saved = read_bytes(settings_path) if os.path.exists(settings_path) else None
    check(saved == after_close, "%s: the settings file holds %r (got %r)" % (name, after_close, saved))
    check(not app.boxes(visible=False), "%s: no error box" % name)
    code = app.quit()
    check(code == 0, "%s: drovik ended cleanly (status %s)" % (name, code))


def box_count(app, within=1.5):
    """Counts the boxes that open within the time, each dismissed with the mouse as it comes."""
    count = 0
    boxes = wait_until(lambda: app.boxes(), within)
    while boxes:
        count += 1
        check(bool(app.click_ok(boxes[0])), "OK clicked with the mouse closes the box")
        boxes = wait_until(lambda: app.boxes(), within)
    return count


def car_switched_off(bin_dir, work, processes):
    print("== the car switched off", flush=True)
    home, settings_path = make_home(work, "car-off", True, settings(b"127.0.0.1", 0))
    app = Drovik(bin_dir, home, processes)
    if not app.window:
        app.quit()
        return
    # Connect answers at once: one box, and the panel stays open to correct the address.
    check(save_and_wait(app, settings_path, CONNECT), "Connect saved the settings")
    boxes = wait_until(lambda: app.boxes())
    check(len(boxes) == 1 and len(app.boxes(visible=False)) == 1, "Connect shows one error box: %s" % boxes)
    if boxes:
        check(bool(app.click_ok(boxes[0])), "OK clicked with the mouse closes it")
    check(app.panel_shown(), "the setup panel stays open after the failed Connect")

    # Closed, the panel leaves the window to the pointer. The way from the camera picture up to
    # Setup crosses the backdrop, whose moves let go of both sticks: with the car off that tells
    # nothing more. The click on Setup opens the panel, which no box could have let through.
    check(save_and_wait(app, settings_path, CLOSE), "Close saved the settings")
    on_the_way = 0
    for step in range(1, 21):
        app.move((PICTURE[0] + (SETUP[0] - PICTURE[0]) * step // 20, PICTURE[1] + (SETUP[1] - PICTURE[1]) * step // 20))
        on_the_way += box_count(app, 0.3)
    app.click(SETUP)
    check(wait_until(app.panel_shown), "Setup opened the panel")
    on_the_way += box_count(app, 0.5)
    check(on_the_way == 0, "no box on the 20 steps from the picture up to Setup, nor at its click (%d)" % on_the_way)
    check(save_and_wait(app, settings_path, CLOSE), "Close saved the settings again")

    # A press on the throttle stick tries once more: its paced record fails, and the box opens
    # over the window.
    app.move((THROTTLE_X, DRAG_FROM_Y))
    xdotool("mousedown", "1")
    app.move((THROTTLE_X, DRAG_TO_Y))
    boxes = wait_until(lambda: app.boxes())
    check(len(boxes) == 1, "the press shows one error box: %s" % boxes)
    made = app.boxes(visible=False)
    check(len(made) == 1, "no other box was made inside its opening: %s" % app.describe(made))
    if not check(app.alive(), "drovik is alive with the box open"):
        return
    xdotool("mouseup", "1")
    xdotool("mousemove", *OUTSIDE_THE_WINDOW)
    if boxes:
        check(bool(app.click_ok(boxes[0])), "OK closes the box")
    check(box_count(app, 0.5) == 0, "no further box after the press's")

    # After OK the program goes on: B tries the link again, and tells it once.
    app.click(BUTTON_B)
    check(box_count(app) == 1, "B shows one box")

    # The car comes up: the next drag reaches it.
    car = Car(bin_dir, os.path.join(work, "car-on.bin"), processes)
    check(drag_throttle(app, car, DRAG_FROM_Y, DRAG_TO_Y, -20), "the next drag reached the car")
    check(not app.boxes(visible=False), "no box once the car answers")

    # The car restarts: its end of the connection is gone, and the next drag still arrives.
    car.stop()
    car = Car(bin_dir, os.path.join(work, "car-restarted.bin"), processes)
    check(drag_throttle(app, car, DRAG_FROM_Y, DRAG_TO_Y, -20), "after the car's restart the next drag arrived whole")
    first = car.records()[:1]
    check(bool(first) and first[0][0] == MODE_MOVE and first[0][2] == throttle_value(DRAG_FROM_Y),
          "the restarted car's first record is the press: %s" % first)
    check(not app.boxes(visible=False), "no box after the restart")
    code = app.quit()
    check(code == 0, "drovik ended cleanly (status %s)" % code)
    car.stop()


def window_manager_answers():
    """Whether a window manager names itself; a wmctrl that hangs on a starting one asks again."""
    try:
        return subprocess.run(["wmctrl", "-m"], capture_output=True, timeout=5).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="drovik-e2e-")
    processes = Processes()
    try:
        wm_log = open(os.path.join(work, "openbox.log"), "w+")
        wm = processes.add(subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=wm_log))
        # A loaded machine can take a while to start the window manager; it is bounded all the same.
        managed = wait_until(window_manager_answers, timeout=30.0)
        if not managed or wm.poll() is not None:
            print("     openbox %s" % ("exited with %s" % wm.poll() if wm.poll() is not None else "runs, wmctrl -m never answered"),
                  flush=True)
            wm_log.seek(0)
            print("     openbox said: %s" % wm_log.read().strip(), flush=True)
        if check(managed and wm.poll() is None, "Openbox manages the display"):
            driving(args.bin, work, processes)
            for row in STARTS:
                start(args.bin, work, processes, row)
            car_switched_off(args.bin, work, processes)
    finally:
        processes.end_all()
        shutil.rmtree(work, ignore_errors=True)

    print("%d failed" % len(failures) if failures else "all checks passed", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
