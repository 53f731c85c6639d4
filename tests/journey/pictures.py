#!/usr/bin/python3
"""Takes the README's pictures from the real program: the main window with
the sample company and its product, and the profile editor of that product,
each in an X server of its own at 1024x700.

    /usr/bin/python3 tests/journey/pictures.py --mervantis build/desktop/Mervantis \
        --server build/server/QXDBServer --out docs
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import journey as j

SIZE = "1024x700"
TITLE_BAR = 21


def fit_window(env, title):
    """Fills the screen with the window called title, its title bar shown."""
    w, h = SIZE.split("x")
    h = str(int(h) - TITLE_BAR)
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=env,
                         capture_output=True, text=True).stdout.split()
    for wid in ids:
        subprocess.run(["xdotool", "windowmove", "--sync", wid, "0", str(TITLE_BAR)], env=env)
        subprocess.run(["xdotool", "windowsize", wid, w, h], env=env)
    time.sleep(1.5)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mervantis", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--out", required=True)
    args = ap.parse_args()
    home = tempfile.mkdtemp(prefix="mv-pictures-")
    procs = j.Processes()
    env = j.clean_env(home)
    log = os.path.join(home, "mervantis.log")
    try:
        j.start_display(procs, env, SIZE)
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        import pyatspi
        screen = j.Screen(pyatspi)
        j.start_server(procs, env, args, home)
        program, main_window = j.start_program(screen, procs, env, args, log)
        fit_window(env, "^Mervantis$")
        # The sample product, under the sample company at the top.
        j.say("focus on %r" % j.focused_name(screen))
        j.focus_to(screen, env, "Companies and Products")
        j.key(env, "Home")
        j.key(env, "Right")
        j.key(env, "Down")
        screen.pump(1.0)
        j.screenshot(env, args.out, "main_window")
        j.key(env, "F4")
        j.answer_messages(screen, 3, prefer=("Understood!",))
        editor = screen.window(r"editor - ", j.STEP_TIMEOUT)
        if editor is None:
            j.screenshot(env, home, "no_editor")
            raise RuntimeError("F4 opened no editor; windows %r, focus on %r; see %s" % (
                [w.name for w in screen.windows() if w is not None], j.focused_name(screen), home))
        fit_window(env, "editor - ")
        # A field's row, so that the Info pane says what the field holds.
        j.key(env, "Down")
        j.key(env, "Down")
        screen.pump(1.0)
        j.screenshot(env, args.out, "profile_editor")
        del program  # ended with the rest below: the pictures are taken
    finally:
        procs.stop_all()
        if getattr(procs, "bus_pid", None):
            try:
                os.kill(procs.bus_pid, 15)
            except ProcessLookupError:
                pass
    if j.failures:
        print(open(log, errors="replace").read()[-4000:])
        return 1
    shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
