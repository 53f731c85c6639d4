#!/usr/bin/python3
"""The publisher's day in the real Mervantis, as a keyboard user with a
screen reader meets it.

The program runs in an X server of its own (Xvfb with a window manager),
with a session bus and the accessibility bus, against a real QXDBServer in a
temporary home. Everything is done with keys (xdotool) and by what the
accessibility bus shows (names, roles, states, the buttons' actions): create
a company and a product (a one-line field, a list, a date and a "..." row),
save, restart, validate, export and read the file, import a real PAD file,
back up, delete, restore.

The run fails on a reachable control without a name, on a keyboard trap and
on a key that two things of one window answer to (Qt then says "Ambiguous
shortcut overload" and does neither).
"""
import argparse
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

STEP_TIMEOUT = 20.0
failures = []
program_log = None  # the program's output, once it runs


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


T0 = time.time()


class Stop(Exception):
    """A step failed that the rest of the journey builds on."""


def stop(text):
    fail(text)
    raise Stop(text)


def say(text):
    print("journey: %6.1f %s" % (time.time() - T0, text), flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Processes:
    """What the journey starts; each is ended by its own id at the end."""

    def __init__(self):
        self.started = []

    def start(self, args, env, log=None, deathsig="KILL", **kw):
        """Starts args. The kernel kills it when the journey ends, even
        killed outright (CTest's time-out), which runs none of the clean-up
        here; setpriv asks for that in the child, where a Python hook would
        not be safe beside the accessibility library's threads. What the
        child forks does not inherit that request: see own_pid_namespace."""
        out = open(log, "ab") if log else subprocess.DEVNULL
        p = subprocess.Popen(["setpriv", "--pdeathsig", deathsig, "--"] + list(args), env=env,
                             stdout=out, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, start_new_session=True, **kw)
        self.started.append(p)
        return p

    def stop(self, p, wait=10):
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(wait)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()

    def stop_all(self):
        for p in reversed(self.started):
            self.stop(p, 5)


def start_display(procs, env, size="1280x900"):
    """Xvfb on a display number it picks itself, a session bus, the
    accessibility bus and a window manager."""
    r, w = os.pipe()
    xvfb = procs.start(["Xvfb", "-displayfd", str(w), "-screen", "0", size + "x24",
                        "-nolisten", "tcp"], env, pass_fds=(w,))
    os.close(w)
    number = b""
    deadline = time.time() + 15
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip():
        raise RuntimeError("Xvfb did not start")
    env["DISPLAY"] = ":" + number.decode().strip()
    # The session bus stays the journey's child (no --fork), so it ends
    # with it.
    r, w = os.pipe()
    procs.start(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % w], env,
                pass_fds=(w,))
    os.close(w)
    address = b""
    while not address.endswith(b"\n"):
        chunk = os.read(r, 256)
        if not chunk:
            break
        address += chunk
    os.close(r)
    if not address.strip():
        raise RuntimeError("the session bus did not start")
    env["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()
    launcher = ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"]
    if os.environ.get(OWN_PIDS) != "1":
        # No namespace of its own: the launcher forks the accessibility
        # bus's dbus-daemon into its process group, so a shell that takes
        # the parent-death signal ends that whole group.
        procs.start(["sh", "-c", 'trap "kill -KILL 0" TERM; "$@" & wait', "launcher-guard"]
                    + launcher, env, deathsig="TERM")
    else:
        procs.start(launcher, env)
    time.sleep(0.5)
    procs.start(["/usr/libexec/at-spi2-registryd"], env)
    procs.start(["openbox", "--sm-disable"], env)
    time.sleep(1.0)
    return xvfb


def key(env, *keys):
    """Presses keys in the window that has the focus. No pause after: the
    steps wait for what the keys bring about."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "40"] + list(keys),
                   env=env, check=True)


def keys_in_one_burst(env, *names):
    """Types keys (X key names) so that all of them exist before the program
    can show anything in answer to the first: the X server is grabbed while
    they are made, so no window of the program maps or takes the focus in
    between, however the machine is loaded. (xdotool makes each key with a
    pause of its own, and a pause stretched by the load lets a question show
    before the next key, which is then typed into that question.)"""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    for f in ("XGrabServer", "XUngrabServer", "XCloseDisplay"):
        getattr(x11, f).argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise RuntimeError("cannot open the X display %s" % env["DISPLAY"])
    try:
        codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(n.encode())) for n in names]
        if not all(codes):
            raise RuntimeError("no key for one of %r" % (names,))
        x11.XGrabServer(display)
        for code in codes:
            xtst.XTestFakeKeyEvent(display, code, 1, 0)
            xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XUngrabServer(display)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


def type_text(env, text):
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "30", text], env=env,
                   check=True)


def screenshot(env, folder, name):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")], env=env)


class Screen:
    """The accessibility bus, as a screen reader reads it."""

    def __init__(self, pyatspi):
        self.a = pyatspi
        # Every focus change as (role, name), read when it happens: the
        # object may be gone by the time a step looks.
        self.moves = []
        pyatspi.Registry.registerEventListener(self.on_focus, "object:state-changed:focused")
        from gi.repository import GLib
        self.loop = GLib.MainContext.default()

    def on_focus(self, event):
        if not event.detail1:
            return
        try:
            self.moves.append((event.source.getRoleName(), event.source.name or ""))
        except Exception:
            pass

    @property
    def focused(self):
        return self.moves[-1] if self.moves else ("", "")

    def mark(self):
        """A point in the focus history; wait_focus looks at what came after."""
        self.pump()
        return len(self.moves)

    def pump(self, seconds=0.0):
        end = time.time() + seconds
        while True:
            while self.loop.iteration(False):
                pass
            if time.time() >= end:
                return
            time.sleep(0.02)

    def until(self, test, timeout=STEP_TIMEOUT):
        """Pumps the bus until test() holds; its last value."""
        end = time.time() + timeout
        while True:
            self.pump()
            try:
                value = test()
            except Exception:
                value = None
            if value or time.time() >= end:
                return value
            time.sleep(0.05)

    def wait_focus(self, since, role=None, name=None, timeout=STEP_TIMEOUT):
        """Waits for a focus change after since to a node of role whose name
        matches; True when it came."""
        def came():
            for r, n in self.moves[since:]:
                if (role is None or r in ((role,) if isinstance(role, str) else role)) and \
                        (name is None or re.search(name, n)):
                    return True
            return False
        return bool(self.until(came, timeout))

    def app(self):
        desktop = self.a.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            child = desktop.getChildAtIndex(i)
            if child is not None and child.name == "Mervantis":
                return child
        return None

    def windows(self):
        app = self.app()
        if app is None:
            return []
        return [app.getChildAtIndex(i) for i in range(app.childCount)]

    def shown(self, w):
        try:
            return w is not None and w.getState().contains(self.a.STATE_SHOWING)
        except Exception:
            return False

    def window(self, pattern, timeout=STEP_TIMEOUT, role=None):
        """The first shown window of the program whose name matches."""
        def found():
            for w in self.windows():
                try:
                    if self.shown(w) and re.search(pattern, w.name or "") and \
                            (role is None or w.getRole() == role):
                        return w
                except Exception:
                    pass
            return None
        return self.until(found, timeout)

    def dialogs(self):
        out = []
        for w in self.windows():
            try:
                if w.getRole() == self.a.ROLE_DIALOG and self.shown(w):
                    out.append(w)
            except Exception:
                pass
        return out

    def gone(self, window, timeout=STEP_TIMEOUT):
        def away():
            try:
                return window not in self.windows() or not self.shown(window)
            except Exception:
                return True
        return bool(self.until(away, timeout))

    def walk(self, node, depth=0, showing_only=True):
        """The nodes under node that are on the screen (what is hidden is
        not walked into)."""
        if node is None or depth > 40:
            return
        try:
            state = node.getState()
            if showing_only and depth > 0 and not state.contains(self.a.STATE_SHOWING):
                return
            count = node.childCount
        except Exception:
            return
        yield node
        # Long lists: their first rows say enough.
        for i in range(min(count, 400)):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                continue
            yield from self.walk(child, depth + 1, showing_only)

    def find(self, root, role=None, name=None, timeout=STEP_TIMEOUT):
        def found():
            for n in self.walk(root):
                try:
                    if role is not None and n.getRole() != role:
                        continue
                    if name is not None and not re.search(name, n.name or ""):
                        continue
                    return n
                except Exception:
                    continue
            return None
        return self.until(found, timeout)

    def press(self, root, name, role=None, timeout=STEP_TIMEOUT):
        """Presses the button called name through its accessible action."""
        role = role if role is not None else self.a.ROLE_PUSH_BUTTON
        button = self.find(root, role, name, timeout)
        if button is None:
            fail("no button %r in %r" % (name, root.name))
            return False
        button.queryAction().doAction(0)
        self.pump()
        return True

    def text_of(self, node):
        try:
            t = node.queryText()
            return t.getText(0, t.characterCount)
        except Exception:
            return ""

    def texts(self, root):
        out = []
        for n in self.walk(root):
            try:
                out.append(n.name or "")
                if n.getRole() in (self.a.ROLE_TEXT, self.a.ROLE_LABEL):
                    out.append(self.text_of(n))
            except Exception:
                pass
        return "\n".join(out)

    def rows(self, view):
        """The names of a list's or tree's cells that are on the screen."""
        out = []
        for i in range(min(view.childCount, 400)):
            try:
                c = view.getChildAtIndex(i)
                if c.getRole() == self.a.ROLE_TABLE_CELL and self.shown(c):
                    out.append(c.name or "")
            except Exception:
                pass
        return out

    # Roles a user operates; each needs a name that says what it does.
    def operable(self, node):
        a = self.a
        roles = (a.ROLE_PUSH_BUTTON, a.ROLE_CHECK_BOX, a.ROLE_RADIO_BUTTON, a.ROLE_COMBO_BOX,
                 a.ROLE_MENU_ITEM, a.ROLE_MENU, a.ROLE_PAGE_TAB, a.ROLE_TEXT,
                 a.ROLE_SPIN_BUTTON, a.ROLE_TOGGLE_BUTTON, a.ROLE_TREE,
                 a.ROLE_TREE_TABLE, a.ROLE_TABLE, a.ROLE_LIST, a.ROLE_PAGE_TAB_LIST,
                 a.ROLE_DATE_EDITOR, a.ROLE_SLIDER)
        try:
            state = node.getState()
            return node.getRole() in roles and state.contains(a.STATE_SHOWING) and \
                state.contains(a.STATE_ENABLED)
        except Exception:
            return False

    def unnamed(self, window):
        """The reachable controls of window that a screen reader cannot name.
        A list's cells are named by what they show, which may be nothing."""
        bad = []
        for n in self.walk(window):
            if not self.operable(n):
                continue
            try:
                if not (n.name or "").strip():
                    parent = n.parent
                    bad.append("%s in %s (under %s %r)" % (n.getRoleName(), window.name,
                                                          parent.getRoleName(), parent.name))
            except Exception:
                pass
        return bad


def name_counts(screen, window):
    """How many of the controls and cells a screen reader meets in window
    have a name, and how many have none."""
    named = unnamed = 0
    for n in screen.walk(window):
        try:
            if not (screen.operable(n) or n.getRole() == screen.a.ROLE_TABLE_CELL):
                continue
            if (n.name or "").strip():
                named += 1
            else:
                unnamed += 1
        except Exception:
            pass
    return named, unnamed


def report_names(screen, window, what):
    named, unnamed = name_counts(screen, window)
    say("names in the %s: %d named, %d unnamed" % (what, named, unnamed))
    return named, unnamed


def focused_name(screen):
    screen.pump()
    return screen.focused[1]


def check_names(screen, window, where):
    for b in screen.unnamed(window):
        fail("unnamed control (%s): %s" % (where, b))


def clean_env(home):
    """The environment of a user whose home is home, with nothing of the
    caller's display, buses or Qt settings."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "DBUS_", "XDG_"))}
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("QTWEBENGINE_DISABLE_SANDBOX", None)
    env.update({"HOME": home, "XDG_DATA_HOME": home + "/data",
                "XDG_CONFIG_HOME": home + "/config", "XDG_RUNTIME_DIR": home + "/run",
                "NO_AT_BRIDGE": "0", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8",
                # The program's log says what the gate did with every typed
                # key (which it dropped, and why), and which answers it
                # ignored as typed before they could be read.
                "QT_LOGGING_RULES": "mervantis.keygate.debug=true\nmervantis.keygate.trace.debug=true\n"
                                    "mervantis.answers.debug=true"})
    os.makedirs(home + "/run", mode=0o700, exist_ok=True)
    return env


OWN_PIDS = "MV_JOURNEY_OWN_PIDS"


def own_pid_namespace():
    """Runs the journey again as the first process of a PID namespace of its
    own, where unshare may make one. The kernel ends every process in the
    namespace when that first process ends, killed outright or not (unshare
    passes its own end on with --kill-child), so nothing the journey's
    children start on their own outlives it: setpriv's parent-death signal
    is not inherited by what a child forks (the accessibility bus's
    dbus-daemon, forked by at-spi-bus-launcher). Returns only where no
    namespace can be made; then start_display guards that group instead."""
    if OWN_PIDS in os.environ or shutil.which("unshare") is None:
        return
    command = ["unshare", "--fork", "--pid", "--kill-child", "--mount-proc"]
    if subprocess.run(command + ["true"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        return
    os.environ[OWN_PIDS] = "1"
    sys.stdout.flush()
    os.execvp("unshare", command + [sys.executable] + sys.argv)


def main():
    own_pid_namespace()
    ap = argparse.ArgumentParser()
    ap.add_argument("--mervantis", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--pad", required=True)
    ap.add_argument("--screens", required=True)
    ap.add_argument("--logreader", required=True)
    args = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "openbox", "dbus-daemon", "import", "setpriv"):
        if shutil.which(tool) is None:
            print("journey: %s is missing (scripts/setup installs it)" % tool)
            return 1

    home = tempfile.mkdtemp(prefix="mv-journey-")
    procs = Processes()
    env = clean_env(home)
    log = os.path.join(home, "mervantis.log")
    try:
        start_display(procs, env)
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS")})
        import pyatspi  # after the buses exist: it connects on import
        screen = Screen(pyatspi)
        journey(screen, procs, env, args, home, log)
    except Stop:
        pass
    except Exception as e:
        import traceback
        traceback.print_exc()
        fail("journey stopped: %s" % e)
    finally:
        if failures and "DISPLAY" in env:
            screenshot(env, args.screens, "journey_failed")
        procs.stop_all()
    output = open(log, errors="replace").read() if os.path.exists(log) else ""
    for line in output.splitlines():
        if "Ambiguous shortcut" in line:
            fail("shortcut clash: " + line.strip())
    if failures:
        # What the gate did with key presses, from the start: the tail below
        # may begin long after the step that failed.
        presses = [line for line in output.splitlines()
                   if "mervantis.keygate" in line and "key release" not in line
                   and "done:" not in line]
        print("---- Mervantis key presses the gate told of ----\n" + "\n".join(presses))
        print("---- Mervantis output ----\n" + output[-6000:])
        print("journey: %d failed" % len(failures))
        return 1
    shutil.rmtree(home, ignore_errors=True)
    print("journey: 1 passed, 0 failed")
    return 0


def start_server(procs, env, args, home):
    """A QXDBServer of the journey's own on a free port, and the program's
    settings that keep the maker's services off this machine."""
    server_data = home + "/data/Velocast/"
    os.makedirs(server_data)
    with open(server_data + "dbsrvconfig.dat", "w") as f:
        f.write("QXRemoteIntermediateServerListenPort=%d\r\n" % free_port())
    os.makedirs(home + "/data/Mervantis/Data")
    # The maker's services stay off this machine; the update check has just run.
    with open(home + "/data/Mervantis/Data/config.dat", "w") as f:
        f.write("Update Last Checked=%s 00:00:00\r\n" % time.strftime("%d/%m/%Y")
                + "Update_Server=http://127.0.0.1:9/\r\nSites Repository=http://127.0.0.1:9/\r\n"
                + "Statistics_Server=http://127.0.0.1:9/\r\n")
    server = procs.start([args.server, "-BindAddress:127.0.0.1"], env, home + "/server.log")
    deadline = time.time() + 30
    while time.time() < deadline and "ListenPort=" not in \
            (open(server_data + "dbsrvinfolog.dat").read()
             if os.path.exists(server_data + "dbsrvinfolog.dat") else ""):
        time.sleep(0.1)
        if server.poll() is not None:
            raise RuntimeError("QXDBServer ended: " + open(home + "/server.log").read())
    return server


EDITOR_ROLES = ("text", "combo box", "spin button", "push button", "date editor", "check box")


def start_program(screen, procs, env, args, log):
    """Starts Mervantis, passes the notice that it is superseded, and returns
    once its main window is shown with the focus in it."""
    since = screen.mark()
    program = procs.start([args.mervantis], env, log)
    main_window = None
    pressed = set()

    def up():
        nonlocal main_window
        if program.poll() is not None:
            raise RuntimeError("Mervantis ended at its start (%s)" % program.returncode)
        for w in screen.windows():
            try:
                if not screen.shown(w):
                    continue
                if w.getRole() == screen.a.ROLE_FRAME and w.name == "Mervantis":
                    main_window = w
                    return True
                if w.getRole() == screen.a.ROLE_DIALOG and w not in pressed:
                    button = screen.find(w, screen.a.ROLE_PUSH_BUTTON,
                                         r"^Continue with Mervantis", 0)
                    if button is not None:
                        check_names(screen, w, "notice")
                        button.queryAction().doAction(0)
                        pressed.add(w)
            except RuntimeError:
                raise
            except Exception:
                pass
        return False

    if not screen.until(up, 90):
        shown = ["%s %r" % (w.getRoleName(), w.name) for w in screen.windows() if w is not None]
        raise RuntimeError("no main window; windows: %s" % shown)
    if not screen.wait_focus(since, timeout=STEP_TIMEOUT):
        fail("nothing has the focus in the main window")
    return program, main_window


def end_program(screen, env, program, procs):
    key(env, "alt+F4")
    try:
        program.wait(60)
    except subprocess.TimeoutExpired:
        fail("Alt+F4 did not end the program")
        procs.stop(program)


def tab_round(screen, env, back=False, count=12):
    """Presses Tab (or Shift+Tab) until the focus comes back to where the
    first press took it; the names it passed, or None when it never came
    back (a trap)."""
    seen = []
    for _ in range(count):
        since = screen.mark()
        key(env, "shift+Tab" if back else "Tab")
        if not screen.wait_focus(since, timeout=5):
            return None
        seen.append(screen.focused)
        if len(seen) > 1 and seen[-1] == seen[0]:
            return [n for _, n in seen]
    return None


def focus_to(screen, env, name, tries=6, back=False):
    """Tab (Shift+Tab) until the control called name has the focus."""
    for _ in range(tries):
        since = screen.mark()
        key(env, "shift+Tab" if back else "Tab")
        if screen.wait_focus(since, name="^%s$" % re.escape(name), timeout=3):
            return True
    stop("Tab never reached %r (focus on %r)" % (name, screen.focused))


def current_cell(screen, view, row):
    """Whether the cell called row is the current one of view (a list or
    tree): focused or selected."""
    for i in range(min(view.childCount, 400)):
        try:
            c = view.getChildAtIndex(i)
            if c.name != row:
                continue
            state = c.getState()
            if state.contains(screen.a.STATE_FOCUSED) or state.contains(screen.a.STATE_SELECTED):
                return True
        except Exception:
            pass
    return False


def find_row(screen, env, text, row, view=None, timeout=STEP_TIMEOUT):
    """Types text into the list that has the focus (its search) and waits for
    the row called row to be the current one (it may be already)."""
    since = screen.mark()
    type_text(env, text)
    pattern = "^%s$" % re.escape(row)
    if screen.until(lambda: screen.wait_focus(since, "table cell", pattern, 0) or
                    (view is not None and current_cell(screen, view, row)), timeout):
        return True
    stop("typing %r did not reach the row %r (focus on %r)" % (text, row, screen.focused))


def step_to(screen, env, k, row, tries=12):
    """Presses k until the row called row is the current one."""
    for _ in range(tries):
        since = screen.mark()
        key(env, k)
        if not screen.wait_focus(since, "table cell", None, 5):
            break
        if screen.focused[1] == row:
            return True
    stop("%s never reached the row %r (focus on %r)" % (k, row, screen.focused))


def wait_editor(screen, since, caption, timeout=STEP_TIMEOUT):
    """Waits for the value editor of the field caption to take the focus; it
    carries the field's name."""
    short = caption.split(" (")[0]
    return screen.wait_focus(since, EDITOR_ROLES, "^%s" % re.escape(short), timeout)


def commit_value(screen, env):
    """Return stores the open value editor's text; the focus then moves on
    (to the field tree or the next row's editor). Its focus events may come
    late on a busy machine: wait until they have settled, so that the next
    step does not act on where the focus was (an Escape on the tree closes
    the whole editor)."""
    since = screen.mark()
    key(env, "Return")
    screen.wait_focus(since, None, None, 5)
    settle(screen)


def settle(screen, quiet=0.4, timeout=3.0):
    """Pumps the bus until no focus event has come for quiet seconds."""
    end = time.time() + timeout
    seen, last = len(screen.moves), time.time()
    while time.time() < end:
        screen.pump(0.05)
        if len(screen.moves) != seen:
            seen, last = len(screen.moves), time.time()
        elif time.time() - last >= quiet:
            return


def open_field(screen, env, caption):
    """Goes to a field of the profile editor by its caption and opens its
    value editor, as a keyboard user does: Escape leaves the open editor for
    the field tree, the caption typed finds the field, and a step up and down
    again opens its editor."""
    if screen.focused[0] == "push button":
        # Escape on a "..." button stays there: a step down leaves it.
        since = screen.mark()
        key(env, "Down")
        screen.wait_focus(since, EDITOR_ROLES + ("table cell",))
    if screen.focused[0] != "tree":
        since = screen.mark()
        key(env, "Escape")
        if not screen.wait_focus(since, "tree", "^Profile fields$"):
            stop("Escape did not leave the value editor for the fields (focus on %r)" %
                 (screen.focused,))
    # A printable key on a row with a value editor opens that editor: the
    # search starts from the first row, a heading.
    since = screen.mark()
    key(env, "Home")
    screen.wait_focus(since, "table cell", None, 5)
    settle(screen)
    if not find_row(screen, env, caption, caption):
        return False
    # The search ends half a second after the last key; then a move opens
    # the editor of the row it lands on.
    time.sleep(0.7)
    since = screen.mark()
    key(env, "Up", "Down")
    if not wait_editor(screen, since, caption, 10):
        # On a loaded machine the program may not have seen the half second
        # pass before the move came: the move is made once more.
        say("no value editor on %r after a move: moved again (focus on %r)" %
            (caption, screen.focused))
        since = screen.mark()
        key(env, "Up", "Down")
        if not wait_editor(screen, since, caption):
            stop("no value editor opened on %r (focus on %r)" % (caption, screen.focused))
    return True


def value_cell(screen, caption):
    """The name of the value cell of the field caption, as a screen reader
    walking the field tree reads it ("City or Town: Seattle")."""
    editor = screen.window(r"editor", 2)
    tree = screen.find(editor, screen.a.ROLE_TREE_TABLE, "^Profile fields$", 2) if editor \
        else None
    if tree is None:
        tree = screen.find(editor, screen.a.ROLE_TREE, "^Profile fields$", 2) if editor else None
    if tree is None:
        return ""
    for name in screen.rows(tree):
        if name.startswith(caption + ":"):
            return name
    return ""


def typed_field(screen, env, caption, text, since=None):
    """Types text into the value editor of the field caption: opened by a
    move onto the row, or (since given) by the Return that stored the field
    before it. The editor takes the focus under the field's name, and the
    field's value cell says what has been typed so far, key by key."""
    if since is None:
        if not open_field(screen, env, caption):
            return False
    elif not wait_editor(screen, since, caption):
        fail("Return did not open the editor of %r (focus on %r)" % (caption, screen.focused))
        return False
    type_text(env, text[0])
    if not screen.until(lambda: text[0].lower() in value_cell(screen, caption).lower(), 5):
        fail("typing %r on %r: the field tree reads %r" %
             (text[0], caption, value_cell(screen, caption)))
    type_text(env, text[1:])
    since = screen.mark()
    key(env, "Return")
    screen.wait_focus(since, None, None, 5)
    settle(screen)
    return since


KEYSYMS = {" ": "space", ",": "comma", ".": "period", "-": "minus"}


def typed_name(screen, env, name, what):
    """The company editor's name field holds name, typed on after the key
    that opened it, every letter of it: a letter lost or changed on the way
    is a failure (the key presses the program told of are printed at the
    end). The name is then typed again, so that the rest of the journey
    runs on."""
    if screen.until(lambda: value_cell(screen, "Company Name") == "Company Name: " + name, 5):
        return
    got = value_cell(screen, "Company Name").partition(": ")[2]
    fail("%s, the name reads %r, not %r" % (what, got, name))
    open_field(screen, env, "Company Name")
    key(env, "ctrl+a")
    type_text(env, name)


def type_fast(env, text, *then, before=()):
    """Types text 5 ms a key, then presses the keys then as fast: quicker than
    any dialog comes up, so most keys arrive before it has the focus. With
    keys before or after it, the text goes as key names in the same run
    (xdotool's type would type the words that follow it as text)."""
    if not then and not before:
        command = ["xdotool", "type", "--clearmodifiers", "--delay", "5", text]
    else:
        names = [KEYSYMS.get(c, c) for c in text]
        command = (["xdotool", "key", "--clearmodifiers", "--delay", "5"] + list(before) + names +
                   list(then))
    subprocess.run(command, env=env, check=True)


def click_behind(env, opener, caption):
    """Clicks the window opener (its name's start) while the dialog of the row
    caption is up: the dialog keeps the focus, as a modal one does."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(opener)],
                           env=env, capture_output=True, text=True).stdout.split()
    if not found:
        fail("no window %r to click behind the dialog of %r" % (opener, caption))
        return
    shape = subprocess.run(["xdotool", "getwindowgeometry", "--shell", found[0]], env=env,
                           capture_output=True, text=True).stdout
    g = dict(line.split("=", 1) for line in shape.split() if "=" in line)
    subprocess.run(["xdotool", "mousemove", str(int(g["X"]) + 8),
                    str(int(g["Y"]) + int(g["HEIGHT"]) // 2), "click", "1"], env=env, check=True)
    time.sleep(0.5)
    focused = subprocess.run(["xdotool", "getwindowfocus", "getwindowname"], env=env,
                             capture_output=True, text=True).stdout.strip()
    if not focused.startswith('Edit "%s' % caption):
        fail("a click on %r took the focus from the dialog of %r to %r" % (opener, caption, focused))


def long_text(screen, env, caption, texts):
    """Types each of texts on the "..." row caption at once, 5 ms a key: its
    first key opens the row's dialog and every key goes into it, in order,
    however many come before the dialog has the focus. All but the last are
    cancelled by Escape; OK stores the last."""
    for n, text in enumerate(texts):
        if not open_field(screen, env, caption):
            return
        before = value_cell(screen, caption)
        since = screen.mark()
        type_fast(env, text)
        dialog = screen.window(r'^Edit "%s' % re.escape(caption), STEP_TIMEOUT)
        if dialog is not None and n == 0:
            check_names(screen, dialog, "long-text dialog")
            # Clicks on the windows behind it: the editor, and the main window.
            click_behind(env, "Product editor", caption)
            click_behind(env, "Mervantis", caption)
        if dialog is None or not screen.wait_focus(since, "text", "^" + re.escape(caption)):
            fail("a key on the row %r opened no dialog to type into (focus on %r)" %
                 (caption, screen.focused))
            return
        box = screen.find(dialog, screen.a.ROLE_TEXT, "^" + re.escape(caption), 2)
        if box is None or not screen.until(lambda: screen.text_of(box) == text, 5):
            fail("typed 5 ms a key, the dialog of %r holds %r, not %r" %
                 (caption, screen.text_of(box) if box else None, text))
        if n + 1 < len(texts):
            since = screen.mark()
            key(env, "Escape")
            if not screen.gone(dialog):
                fail("Escape left the dialog of %r open" % caption)
            screen.wait_focus(since, None, None, 5)
            settle(screen)
            if value_cell(screen, caption) != before:
                fail("a cancelled dialog changed %r: %r" % (caption, value_cell(screen, caption)))
            continue
        screen.press(dialog, "^OK$")
        if not screen.gone(dialog):
            fail("OK left the dialog of %r open" % caption)


def long_text_escaped(screen, env, caption, text):
    """Types text and Escape at once, 5 ms a key, on the "..." row caption:
    the dialog it opens takes the text and Escape closes it again, whether it
    had the focus by then or not; nothing typed reaches the field tree, and
    the row keeps its value."""
    if not open_field(screen, env, caption):
        return
    before = value_cell(screen, caption)
    where = screen.focused
    type_fast(env, text, "Escape")
    settle(screen, 1.0, 10.0)
    if screen.window(r'^Edit "%s' % re.escape(caption), 1) is not None:
        fail("Escape typed right after %r left the dialog of %r open" % (text, caption))
        return
    if value_cell(screen, caption) != before:
        fail("%r and Escape typed on %r changed it to %r" %
             (text, caption, value_cell(screen, caption)))
    # A key that went past the dialog would have moved the tree's search.
    if screen.focused != where:
        fail("after %r and Escape on %r the focus is on %r, not back on %r" %
             (text, caption, screen.focused, where))


def answer_messages(screen, timeout=5, prefer=("OK", "Close", "Yes", "No")):
    """Answers the messages that come up within timeout by the first button
    of prefer each offers (the README pictures pass the editor's notice)."""
    end = time.time() + timeout
    while time.time() < end:
        screen.pump(0.2)
        for w in screen.dialogs():
            for caption in prefer:
                pattern = "^&?%s$" % re.escape(caption)
                if screen.find(w, screen.a.ROLE_PUSH_BUTTON, pattern, 0) is not None:
                    screen.press(w, pattern)
                    break


def close_editor(screen, env, editor, what):
    """Save and exit (Ctrl+S), answering what it asks."""
    check_names(screen, editor, what)
    key(env, "ctrl+s")
    if not screen.gone(editor):
        stop("Save and exit (Ctrl+S) left the %s open: %s" %
             (what, screen.texts(editor)[:400].replace("\n", " | ")))
    return True


def file_dialog(screen, env, title, path, shows=(), accept=("Return",)):
    """Types path into the file dialog called title and accepts it with the
    keys accept, in one burst. It opens in a folder that lists each of shows
    (the user's home, the folder last used), never the program's working
    folder."""
    dialog = screen.window("^%s$" % re.escape(title), STEP_TIMEOUT, screen.a.ROLE_DIALOG)
    if dialog is None:
        stop("no file dialog %r (windows %r)" % (title, [w.name for w in screen.dialogs()]))
    if shows:
        listed = lambda: set(shows) <= set(screen.texts(dialog).split("\n"))
        if not screen.until(listed, 5):
            fail("the file dialog %r opens where %r are not listed: %r" %
                 (title, shows, screen.texts(dialog)[:300].replace("\n", " | ")))
    # The dialog opens with its file name box in focus.
    if not screen.until(lambda: screen.focused == ("text", "File name:")):
        stop("the file name box of %r has no focus (focus on %r)" % (title, screen.focused))
    check_names(screen, dialog, "file dialog " + title)
    key(env, "ctrl+a")
    # xdotool types a letter the keyboard layout lacks by binding a spare key
    # to it and unbinding it right after: a program that reads the key after
    # that (any program, on a loaded machine; a bare Qt line edit lost one
    # such letter in six at load 8) gets none. A path in the home, whose name
    # may hold such letters, is typed from "~", which the dialog expands.
    home = env["HOME"]
    if path.startswith(home + "/"):
        path = "~" + path[len(home):]
    type_text(env, path)
    keys_in_one_burst(env, *accept)
    if not screen.gone(dialog):
        stop("the file dialog %r stayed open" % title)
    return True


def status_text(screen, main_window):
    bar = screen.find(main_window, screen.a.ROLE_STATUS_BAR, None, 2)
    return screen.texts(bar) if bar is not None else ""


def wait_status(screen, main_window, pattern, timeout=STEP_TIMEOUT):
    if not screen.until(lambda: re.search(pattern, status_text(screen, main_window)), timeout):
        fail("the status line never said %r: %r" % (pattern, status_text(screen, main_window)))
        return False
    return True


def answer(screen, title, button, what):
    """Answers the question called title with its button."""
    dialog = screen.window(title, STEP_TIMEOUT, screen.a.ROLE_DIALOG)
    if dialog is None:
        stop("no question for %s (windows %r)" % (what, [w.name for w in screen.dialogs()]))
    text = screen.texts(dialog)
    say("%s: %s" % (what, " ".join(text.split())[:200]))
    check_names(screen, dialog, what)
    screen.press(dialog, button)
    if not screen.gone(dialog):
        fail("%s stayed open after %r" % (what, button))
    return text


def ignored_answers():
    """How many answers the program ignored as typed before the question
    could be read (its log says so of each)."""
    if not program_log or not os.path.exists(program_log):
        return 0
    with open(program_log, errors="replace") as f:
        return sum(1 for line in f if "mervantis.answers" in line and "Ignored" in line)


def answer_key(screen, env, title, keys, what):
    """Answers the question called title by keys (a button's Alt key)."""
    dialog = screen.window(title, STEP_TIMEOUT, screen.a.ROLE_DIALOG)
    if dialog is None:
        stop("no question for %s (windows %r)" % (what, [w.name for w in screen.dialogs()]))
    text = screen.texts(dialog)
    say("%s: %s" % (what, " ".join(text.split())[:200]))
    check_names(screen, dialog, what)
    # The keys go to the question once it has the focus. An answer that
    # acts, typed before the user could have read the question, is ignored:
    # a reader who typed it that fast presses it again.
    screen.until(lambda: screen.focused[0] == "push button", 5)
    end = time.time() + STEP_TIMEOUT
    pressed = 0
    while True:
        ignored = ignored_answers()
        key(env, keys)
        pressed += 1
        if not screen.until(lambda: ignored_answers() > ignored or not screen.shown(dialog), 5) \
                or not screen.shown(dialog) or time.time() > end:
            break
    if pressed > 1:
        say("%s: %s pressed %d times: it came before the question could be read" %
            (what, keys, pressed))
    if not screen.gone(dialog, 5):
        fail("%s stayed open after %s (its buttons have no Alt key?)" % (what, keys))
        screen.press(dialog, "^(No|Cancel)$")
        screen.gone(dialog, 5)
    return text


def journey(screen, procs, env, args, home, log):
    global program_log
    program_log = log
    start_server(procs, env, args, home)
    say("start")
    program, main_window = start_program(screen, procs, env, args, log)
    say("main window; focus on %r" % (screen.focused,))
    for caption in ("Product Manager", "Download Sites Database"):
        if screen.find(main_window, screen.a.ROLE_PAGE_TAB, "^%s$" % caption, 2) is None:
            fail("no page tab %r" % caption)
    check_names(screen, main_window, "main window")
    report_names(screen, main_window, "main window")
    screenshot(env, args.screens, "journey_main_window")
    companies = screen.find(main_window, screen.a.ROLE_TREE, "^Companies and Products$", 5)
    if companies is None:
        raise RuntimeError("no company and product list")

    # Tab and Shift+Tab go round the window: the focus leaves every pane.
    for back in (False, True):
        passed = tab_round(screen, env, back)
        if passed is None or len(passed) < 3:
            fail("%s never comes back (a keyboard trap): %r" %
                 ("Shift+Tab" if back else "Tab", screen.focused))
        else:
            say("%s goes round: %r" % ("Shift+Tab" if back else "Tab", passed))

    # A company of our own: Insert, and its name typed on at once, 5 ms a
    # key: the keys typed before the editor has the focus go into the name.
    say("new company")
    type_fast(env, "Kestrel Works", before=["Insert"])
    editor = screen.window(r"^Company editor", STEP_TIMEOUT)
    if editor is None:
        raise RuntimeError("Insert opened no company editor (focus on %r)" % (screen.focused,))
    if not wait_editor(screen, 0, "Company Name"):
        fail("the company editor does not start on the name (focus on %r)" % (screen.focused,))
    typed_name(screen, env, "Kestrel Works", "typed on after Insert")
    commit_value(screen, env)
    # Typed on a row, a value's editor opens with the key: one-line fields
    # and a list, each heard by a screen reader.
    since = typed_field(screen, env, "City or Town", "Seattle")
    if since:
        typed_field(screen, env, "State or Province", "Washington", since)
    typed_field(screen, env, "Country", "Canada")
    if not close_editor(screen, env, editor, "company editor"):
        return
    if screen.find(companies, None, "^Kestrel Works$", STEP_TIMEOUT) is None:
        fail("the new company is not listed")

    # Another, its name typed with a dead key at once after Insert (the
    # international US layout): composed as in an open field, in order.
    say("accented company name")
    subprocess.run(["setxkbmap", "-layout", "us", "-variant", "intl"], env=env, check=True)
    focus_to(screen, env, "Companies and Products")
    subprocess.run(["xdotool", "key", "--delay", "5", "Insert", "shift+c", "r",
                    "dead_circumflex", "e", "p", "e"], env=env, check=True)
    editor = screen.window(r"^Company editor", STEP_TIMEOUT)
    if editor is None:
        raise RuntimeError("Insert opened no company editor (focus on %r)" % (screen.focused,))
    accented = "Cr\u00eape"
    typed_name(screen, env, accented, "typed with a dead key after Insert")
    subprocess.run(["setxkbmap", "-layout", "us"], env=env, check=True)
    commit_value(screen, env)
    if close_editor(screen, env, editor, "company editor") and \
            screen.find(companies, None, "^%s$" % accented, STEP_TIMEOUT) is None:
        fail("the company %r is not listed" % accented)

    # Its product, from the task pane's "New Product" with the company
    # chosen in the list by typing its name.
    say("new product")
    focus_to(screen, env, "Companies and Products")
    find_row(screen, env, "Kestrel", "Kestrel Works", companies)
    focus_to(screen, env, "Tasks", back=True)
    tasks = screen.find(main_window, screen.a.ROLE_TREE, "^Tasks$", 5)
    # Space runs a task: the search types only the first word, the arrows
    # go on from the row it finds.
    since = screen.mark()
    type_text(env, "New")
    screen.wait_focus(since, "table cell", "^New ", 5)
    if screen.focused[1] != "New Product" and not current_cell(screen, tasks, "New Product"):
        step_to(screen, env, "Down", "New Product")
    key(env, "Return")
    editor = screen.window(r"^Product editor", STEP_TIMEOUT)
    if editor is None:
        raise RuntimeError("New Product opened no editor")
    if not wait_editor(screen, 0, "Program Name"):
        open_field(screen, env, "Program Name")
    type_text(env, "Relay Mail")
    commit_value(screen, env)
    # A list, typed into.
    if open_field(screen, env, "Program Type"):
        type_text(env, "Free")
        commit_value(screen, env)
    # A date, typed as it shows.
    if open_field(screen, env, "Release Date (dd-mm-yyyy)"):
        type_text(env, "15-03-2026")
        commit_value(screen, env)
    # A key on a "..." row opens its dialog with the key typed: the keywords
    # and a description.
    long_text(screen, env, "Keywords", ["relay", "relay", "relay", "Relay Mail, SMTP relay",
                                        "relay, mail"])
    long_text_escaped(screen, env, "Keywords", "relay")
    long_text(screen, env, "Description (250 characters)", ["Mail relayed on a schedule"])
    screenshot(env, args.screens, "journey_profile_editor")
    report_names(screen, editor, "field-tree editor")
    if not close_editor(screen, env, editor, "product editor"):
        return
    if screen.find(companies, None, "^Relay Mail$", STEP_TIMEOUT) is None:
        fail("the new product is not listed")

    # Restart: what was saved is still there.
    say("restart")
    end_program(screen, env, program, procs)
    program, main_window = start_program(screen, procs, env, args, log)
    companies = screen.find(main_window, screen.a.ROLE_TREE, "^Companies and Products$", 5)
    for row in ("Kestrel Works", "Relay Mail"):
        if screen.find(companies, None, "^%s$" % row, STEP_TIMEOUT) is None:
            fail("%r is not listed after the restart" % row)

    # Validate: the product as the editor made it has no issue on a key
    # the user cannot edit; Alt+E cancels.
    say("validate")
    focus_to(screen, env, "Tasks")
    tasks = screen.find(main_window, screen.a.ROLE_TREE, "^Tasks$", 5)
    find_row(screen, env, "Validate", "Validate...", tasks)
    key(env, "Return")
    editor = screen.window(r"^Profile editor - Kestrel Works / Relay Mail", STEP_TIMEOUT)
    if editor is None:
        raise RuntimeError("Validate... opened no editor")
    log_box = screen.find(editor, screen.a.ROLE_TEXT, "^Validation log$", STEP_TIMEOUT)
    if log_box is None or not screen.until(lambda: "All Done" in screen.text_of(log_box), 60):
        fail("the validation never said it was done: %r" %
             (screen.text_of(log_box)[-300:] if log_box else None))
    issues = screen.find(editor, screen.a.ROLE_TREE, "^Issues$", 2)
    found = [r for r in screen.rows(issues) if r] if issues is not None else []
    say("issues: %r" % found[:12])
    if not found:
        fail("the validation lists no issue a screen reader can read")
    for row in found:
        if "PAD Version" in row or "MASTER" in row:
            fail("an issue names a key the user cannot edit: %r" % row)
    check_names(screen, editor, "profile editor with the validation")
    key(env, "alt+e")
    if not screen.gone(editor):
        fail("Alt+E (Cancel) left the editor open")
        key(env, "Escape")
        screen.gone(editor, 5)

    # Export: Generate PAD (Ctrl+X on the product's row) into a file we read.
    say("export")
    exported = home + "/relay_mail.xml"
    key(env, "ctrl+x")
    first = screen.window(r"^(Information|Export)$", STEP_TIMEOUT, screen.a.ROLE_DIALOG)
    if first is not None and first.name == "Information":
        # Issues were left: export it as it is.
        answer(screen, "^Information$", "^Export the profile", "the question before export")
    if file_dialog(screen, env, "Export", exported) and \
            wait_status(screen, main_window, "PAD file saved to " + re.escape(exported)):
        text = open(exported, errors="replace").read() if os.path.exists(exported) else ""
        for element in ("<Program_Name>Relay Mail</Program_Name>",
                        "<Company_Name>Kestrel Works</Company_Name>",
                        "<Program_Type>Freeware</Program_Type>",
                        "<Keywords>relay, mail</Keywords>",
                        "<Char_Desc_250>Mail relayed on a schedule</Char_Desc_250>",
                        "<Program_Release_Day>15</Program_Release_Day>",
                        "<Program_Release_Month>03</Program_Release_Month>",
                        "<Program_Release_Year>2026</Program_Release_Year>",
                        "<City_Town>Seattle</City_Town>",
                        "<State_Province>Washington</State_Province>"):
            if element not in text:
                fail("the exported file lacks %s" % element)

    # Import a real PAD file: its company and product editors are saved as
    # they come.
    if os.path.exists(args.pad):
        say("import")
        key(env, "ctrl+i")
        if screen.window("^Import$", 10, screen.a.ROLE_DIALOG) is None:
            # Twice in a full suite run on a loaded host the dialog never
            # came, with no key of the two dropped by the program (it logs
            # those): taken as keys lost on the way, as the typed names.
            say("Ctrl+I opened nothing in 10 s: pressed again")
            key(env, "ctrl+i")
        if file_dialog(screen, env, "Import", args.pad, ("data", "relay_mail.xml")):
            import_answers(screen, env, companies, "RocketWhisper")
    else:
        say("import skipped: no %s (the shared test data is not beside the checkout)" % args.pad)

    # Back up, delete our product, restore it.
    say("backup")
    archive = home + "/profiles.qxbk"
    menu_command(screen, env, "alt+t", "Backup User Info")
    if file_dialog(screen, env, "Enter user info archive", archive, ("data", "run")):
        wait_status(screen, main_window, "Backup saved to " + re.escape(archive))
    say("delete")
    focus_to(screen, env, "Companies and Products")
    if find_row(screen, env, "Kestrel", "Kestrel Works", companies) and to_child(screen, env, "Relay Mail"):
        key(env, "Delete")
        text = answer_key(screen, env, "^Confirm$", "alt+y", "the delete confirmation")
        if text is not None and "Relay Mail" not in text:
            fail("the delete confirmation does not name the product")
        if not screen.until(lambda: "Relay Mail" not in screen.rows(companies)):
            fail("the deleted product is still listed")
    say("restore")
    menu_command(screen, env, "alt+t", "Backup User Info", "Down", "Restore User Info")
    # Return twice in one burst: the second, typed before the question
    # showed, never answers it.
    if file_dialog(screen, env, "Select user info archive", archive, ("profiles.qxbk",),
                   ("Return", "Return")):
        answer(screen, "^Confirm$", "^Yes to All$", "the question before overwriting")
        wait_status(screen, main_window, "Restored from " + re.escape(archive), 60)
        focus_to(screen, env, "Companies and Products")
        if find_row(screen, env, "Kestrel", "Kestrel Works", companies) and \
                not to_child(screen, env, "Relay Mail"):
            fail("the restored product is not listed")
    # The classic product form, by keyboard: Shift+F4 on the product.
    say("classic form")
    focus_to(screen, env, "Companies and Products")
    if find_row(screen, env, "Kestrel", "Kestrel Works", companies) and \
            to_child(screen, env, "Relay Mail"):
        since = screen.mark()
        key(env, "shift+F4")
        form = screen.until(lambda: next((w for w in screen.dialogs()
                                          if re.match("^Product editor", w.name or "") and
                                          screen.find(w, screen.a.ROLE_PAGE_TAB_LIST, None, 0)),
                                         None))
        if form is None:
            fail("Shift+F4 on a product opened no classic form (windows %r)" %
                 [w.name for w in screen.dialogs()])
        else:
            screen.wait_focus(since, timeout=5)
            report_names(screen, form, "classic product form")
            screenshot(env, args.screens, "journey_classic_form")
            # Esc asks whether to save; No (Alt+N) closes it unchanged.
            key(env, "Escape")
            answer_key(screen, env, "^Confirm$", "alt+n", "the classic form's question")
            if not screen.gone(form):
                fail("the classic form stayed open after Esc and No")
    # Deleting a company names it; No (Alt+N) keeps it.
    say("delete company, then keep it")
    focus_to(screen, env, "Companies and Products")
    if find_row(screen, env, "Kestrel", "Kestrel Works", companies):
        # Delete and Return at once: the Return, typed before the question
        # showed, never answers it.
        keys_in_one_burst(env, "Delete", "Return")
        if screen.window("^Confirm$", STEP_TIMEOUT, screen.a.ROLE_DIALOG) is None:
            # Whatever came of the keys, the company was not deleted without
            # the question; keys lost on the way on a loaded machine (as
            # Ctrl+I above) are pressed once more.
            if screen.find(companies, None, "^Kestrel Works$", STEP_TIMEOUT) is None:
                stop("Delete and Return deleted the company without a question")
            say("Delete and Return showed no question: Delete pressed again")
            focus_to(screen, env, "Companies and Products")
            find_row(screen, env, "Kestrel", "Kestrel Works", companies)
            key(env, "Delete")
        text = answer_key(screen, env, "^Confirm$", "alt+n", "the company delete confirmation")
        if text is not None and "Kestrel Works" not in text:
            fail("the company delete confirmation does not name the company: %r" % text)
        if screen.find(companies, None, "^Kestrel Works$", STEP_TIMEOUT) is None:
            fail("No to the delete confirmation did not keep the company")
    report_names(screen, main_window, "main window at the end")
    check_names(screen, main_window, "main window at the end")
    say("end")
    end_program(screen, env, program, procs)
    check_program_log(args, home, log)


def check_program_log(args, home, log):
    """The program's log in its data folder, read as a person reads it (with
    the log reader), holds the questions, their answers and each answer the
    program ignored, exactly as it told them on standard error."""
    folder = home + "/data/Mervantis/"
    files = sorted(folder + n for n in os.listdir(folder)
                   if n.startswith("assertions(") and n.endswith(").log"))
    if not files:
        fail("no assertions(dd-mm-yyyy).log in the data folder")
        return
    text = subprocess.run([args.logreader] + files, stdout=subprocess.PIPE, check=True,
                          ).stdout.decode(errors="replace")
    with open(log, errors="replace") as f:
        told = [line[line.index("Ignored "):].rstrip("\r\n") for line in f
                if "mervantis.answers" in line and "Ignored " in line]
    logged = re.findall(r"^\d\d:\d\d:\d\d \([^)\r\n]*\) (Ignored [^\r\n]*)", text, re.M)
    say("answers ignored: %d told, %d in the log" % (len(told), len(logged)))
    if logged != told:
        fail("the log's ignored answers %r are not those told %r" % (logged, told))
    # (The reader prints a line's own line breaks as they are.)
    question = ("ShowCustom: All passwords, version info etc. will be deleted as well.\r\n"
                "Are you sure you wish to delete the product \"Relay Mail\"? (Yes|No)")
    for line in (question, "ShowCustom: Yes", "ShowCustom: No"):
        if re.search(r"^\d\d:\d\d:\d\d \([^)\r\n]*\) " + re.escape(line) + "$", text,
                     re.M) is None:
            fail("the log lacks the line %r" % line)


def to_child(screen, env, row):
    """From a company's row to its product called row: Right opens the
    company or steps into it, Down goes on."""
    for k in ("Right", "Right", "Down"):
        since = screen.mark()
        key(env, k)
        if screen.wait_focus(since, "table cell", "^%s$" % re.escape(row), 2):
            return True
    fail("the row %r is not under the company (focus on %r)" % (row, screen.focused))
    return False


def menu_command(screen, env, opener, first, *steps):
    """Opens a menu with its Alt key and runs the command reached by steps
    (pairs of a key and the item it leads to)."""
    since = screen.mark()
    key(env, opener)
    if not screen.wait_focus(since, "menu item", "^%s$" % re.escape(first)):
        stop("%s did not open a menu at %r (focus on %r)" % (opener, first, screen.focused))
    for k, item in zip(steps[::2], steps[1::2]):
        since = screen.mark()
        key(env, k)
        if not screen.wait_focus(since, "menu item", "^%s$" % re.escape(item)):
            stop("%s did not reach %r (focus on %r)" % (k, item, screen.focused))
    key(env, "Return")
    return True


def import_answers(screen, env, companies, product):
    """Saves the editors the import opens and answers its questions with
    Yes, until the product is listed and nothing asks any more."""
    end = time.time() + 90
    since = screen.mark()
    while time.time() < end:
        open_dialogs = screen.dialogs()
        if not open_dialogs:
            if product in " ".join(screen.rows(companies)):
                return True
            screen.pump(0.1)
            continue
        w = open_dialogs[0]
        name = w.name or ""
        if re.match(r"^(Company|Product) editor", name):
            # The keys go to the editor once it has the focus.
            screen.wait_focus(since, timeout=5)
            say("import: %s" % name)
            close_editor(screen, env, w, name)
            since = screen.mark()
        elif screen.find(w, screen.a.ROLE_PUSH_BUTTON, "^(&?Yes|OK)$", 1) is not None:
            answer(screen, "^%s$" % re.escape(name), "^(&?Yes|OK)$", "import: " + name)
        else:
            screen.pump(0.1)
    fail("the import did not end with %r listed (windows %r)" %
         (product, [w.name for w in screen.dialogs()]))
    return False


if __name__ == "__main__":
    sys.exit(main())
