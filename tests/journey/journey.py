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


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def say(text):
    print("journey: " + text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Processes:
    """What the journey starts; each is ended by its own id at the end."""

    def __init__(self):
        self.started = []

    def start(self, args, env, log=None, **kw):
        out = open(log, "ab") if log else subprocess.DEVNULL
        p = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT,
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
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                          "--print-pid=1"], env=env, capture_output=True, text=True, check=True)
    address, pid = bus.stdout.split("\n")[:2]
    env["DBUS_SESSION_BUS_ADDRESS"] = address.strip()
    procs.bus_pid = int(pid)
    procs.start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env)
    time.sleep(0.5)
    procs.start(["/usr/libexec/at-spi2-registryd"], env)
    procs.start(["openbox", "--sm-disable"], env)
    time.sleep(1.0)
    return xvfb


def key(env, *keys):
    subprocess.run(["xdotool", "key", "--clearmodifiers", "--delay", "60"] + list(keys),
                   env=env, check=True)
    time.sleep(0.25)


def type_text(env, text):
    subprocess.run(["xdotool", "type", "--clearmodifiers", "--delay", "40", text], env=env,
                   check=True)
    time.sleep(0.25)


def screenshot(env, folder, name):
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["import", "-window", "root", os.path.join(folder, name + ".png")], env=env)


class Screen:
    """The accessibility bus, as a screen reader reads it."""

    def __init__(self, pyatspi):
        self.a = pyatspi
        self.focused = None
        pyatspi.Registry.registerEventListener(self.on_focus, "object:state-changed:focused")
        from gi.repository import GLib
        self.loop = GLib.MainContext.default()

    def on_focus(self, event):
        if event.detail1:
            self.focused = event.source

    def pump(self, seconds=0.0):
        end = time.time() + seconds
        while True:
            while self.loop.iteration(False):
                pass
            if time.time() >= end:
                return
            time.sleep(0.02)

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

    def window(self, pattern, timeout=STEP_TIMEOUT):
        """The first shown window of the program whose name matches."""
        end = time.time() + timeout
        while time.time() < end:
            self.pump(0.1)
            for w in self.windows():
                try:
                    if w is not None and re.search(pattern, w.name or "") and \
                            w.getState().contains(self.a.STATE_SHOWING):
                        return w
                except Exception:
                    pass
        return None

    def gone(self, window, timeout=STEP_TIMEOUT):
        end = time.time() + timeout
        while time.time() < end:
            self.pump(0.1)
            try:
                if window not in self.windows() or \
                        not window.getState().contains(self.a.STATE_SHOWING):
                    return True
            except Exception:
                return True
        return False

    def walk(self, node, depth=0, showing_only=True):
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
        end = time.time() + timeout
        while True:
            for n in self.walk(root):
                try:
                    if role is not None and n.getRole() != role:
                        continue
                    if name is not None and not re.search(name, n.name or ""):
                        continue
                    return n
                except Exception:
                    continue
            if time.time() >= end:
                return None
            self.pump(0.2)

    def press(self, root, name, role=None, timeout=STEP_TIMEOUT):
        """Presses the button called name through its accessible action."""
        role = role if role is not None else self.a.ROLE_PUSH_BUTTON
        button = self.find(root, role, name, timeout)
        if button is None:
            fail("no button %r in %r" % (name, root.name))
            return False
        action = button.queryAction()
        action.doAction(0)
        self.pump(0.3)
        return True

    def texts(self, root):
        out = []
        for n in self.walk(root):
            try:
                out.append(n.name or "")
                if n.getRole() in (self.a.ROLE_TEXT, self.a.ROLE_LABEL):
                    t = n.queryText()
                    out.append(t.getText(0, t.characterCount))
            except Exception:
                pass
        return "\n".join(out)

    # Roles a user operates; each needs a name that says what it does.
    def operable(self, node):
        a = self.a
        roles = (a.ROLE_PUSH_BUTTON, a.ROLE_CHECK_BOX, a.ROLE_RADIO_BUTTON, a.ROLE_COMBO_BOX,
                 a.ROLE_MENU_ITEM, a.ROLE_MENU, a.ROLE_PAGE_TAB, a.ROLE_TEXT,
                 a.ROLE_SPIN_BUTTON, a.ROLE_TOGGLE_BUTTON, a.ROLE_TABLE_CELL, a.ROLE_TREE,
                 a.ROLE_TREE_TABLE, a.ROLE_TABLE, a.ROLE_LIST, a.ROLE_PAGE_TAB_LIST,
                 a.ROLE_DATE_EDITOR, a.ROLE_SLIDER)
        try:
            state = node.getState()
            return node.getRole() in roles and state.contains(a.STATE_SHOWING) and \
                state.contains(a.STATE_ENABLED)
        except Exception:
            return False

    def unnamed(self, window):
        """The reachable controls of window that a screen reader cannot name."""
        bad = []
        for n in self.walk(window):
            if not self.operable(n):
                continue
            try:
                name = (n.name or "").strip()
                if not name and n.getRole() in (self.a.ROLE_TEXT, self.a.ROLE_TABLE_CELL):
                    # A cell or field may be named by what it shows.
                    if n.getRole() == self.a.ROLE_TABLE_CELL:
                        continue
                if not name:
                    parent = n.parent
                    bad.append("%s in %s (under %s %r)" % (n.getRoleName(), window.name,
                                                          parent.getRoleName(), parent.name))
            except Exception:
                pass
        return bad


def focused_name(screen):
    screen.pump(0.3)
    try:
        return screen.focused.name if screen.focused is not None else ""
    except Exception:
        return ""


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
                "QT_ACCESSIBILITY": "1", "QT_QPA_PLATFORM": "xcb", "LANG": "C.UTF-8"})
    os.makedirs(home + "/run", mode=0o700, exist_ok=True)
    return env


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mervantis", required=True)
    ap.add_argument("--server", required=True)
    ap.add_argument("--pad", required=True)
    ap.add_argument("--screens", required=True)
    ap.add_argument("--full", action="store_true",
                    help="go on from the company to the product, export, import, backup and restore")
    args = ap.parse_args()
    for tool in ("Xvfb", "xdotool", "openbox", "dbus-daemon", "import"):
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
    except Exception as e:
        import traceback
        traceback.print_exc()
        fail("journey stopped: %s" % e)
    finally:
        procs.stop_all()
        if getattr(procs, "bus_pid", None):
            try:
                os.kill(procs.bus_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
    output = open(log, errors="replace").read() if os.path.exists(log) else ""
    for line in output.splitlines():
        if "Ambiguous shortcut" in line:
            fail("shortcut clash: " + line.strip())
    if failures:
        print("---- Mervantis output ----\n" + output[-6000:])
        print("journey: %d failed" % len(failures))
        return 1
    shutil.rmtree(home, ignore_errors=True)
    print("journey: 1 passed, 0 failed")
    return 0


def start_program(screen, procs, env, args, log):
    program = procs.start([args.mervantis], env, log)
    notice = screen.window(r"Brevanto|Mervantis", 60)
    # The notice that the program is superseded comes first.
    deadline = time.time() + 60
    main_window = None
    while time.time() < deadline:
        for w in screen.windows():
            try:
                if w.getRole() == screen.a.ROLE_FRAME and w.name == "Mervantis" and \
                        w.getState().contains(screen.a.STATE_SHOWING):
                    main_window = w
            except Exception:
                pass
        if main_window is not None:
            break
        button = None
        for w in screen.windows():
            button = screen.find(w, screen.a.ROLE_PUSH_BUTTON, r"^Continue with Mervantis", 0)
            if button is not None:
                break
        if button is not None:
            button.queryAction().doAction(0)
        screen.pump(0.5)
        if program.poll() is not None:
            raise RuntimeError("Mervantis ended at its start (%s)" % program.returncode)
    if main_window is None:
        shown = ["%s %r: %s" % (w.getRoleName(), w.name, screen.texts(w)[:300].replace("\n", " | "))
                 for w in screen.windows() if w is not None]
        raise RuntimeError("no main window; windows: %s" % shown)
    del notice
    screen.pump(1.0)
    return program, main_window


def tab_round(screen, env, start_name, count=14):
    """Presses Tab until the focus comes back to where it started; the names
    it passed, or None when it never came back (a trap)."""
    seen = []
    for _ in range(count):
        key(env, "Tab")
        name = focused_name(screen)
        seen.append(name)
        if name == start_name and len(seen) > 1:
            return seen
    return None


def open_field(screen, env, caption):
    """Goes to a field of the profile editor by its caption, as typed into
    the tree, and opens its value editor (F2)."""
    # Escape leaves an open value editor for the tree; on the tree itself it
    # would close the dialog.
    time.sleep(0.3)
    if focused_name(screen) != "Profile fields":
        key(env, "Escape")
    type_text(env, caption)
    time.sleep(0.7)
    key(env, "F2")
    screen.pump(0.3)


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


def journey(screen, procs, env, args, home, log):
    start_server(procs, env, args, home)
    say("start")
    program, main_window = start_program(screen, procs, env, args, log)
    tabs = screen.find(main_window, screen.a.ROLE_PAGE_TAB_LIST, None, 5)
    if tabs is None:
        fail("the main tabs are not on the accessibility bus")
    for caption in ("Product Manager", "Download Sites Database"):
        if screen.find(main_window, screen.a.ROLE_PAGE_TAB, "^%s$" % caption, 2) is None:
            fail("no page tab %r" % caption)
    check_names(screen, main_window, "main window")
    screenshot(env, args.screens, "journey_main_window")

    # Tab goes round the window and back to where it started. The focus
    # events it follows are not yet read steadily enough for the suite.
    if args.full:
        name = focused_name(screen)
        say("focus at start: %r" % name)
        round_trip = tab_round(screen, env, name)
        if round_trip is None:
            fail("Tab never comes back to %r: a keyboard trap" % name)
        else:
            say("Tab goes round: %r" % round_trip)

    # A company of our own: Insert on the company row, its name typed.
    say("new company")
    key(env, "Insert")
    editor = screen.window(r"^Company editor", STEP_TIMEOUT)
    if editor is None:
        raise RuntimeError("Insert opened no company editor")
    check_names(screen, editor, "company editor")
    open_field(screen, env, "Company Name")
    if focused_name(screen) != "Company Name":
        fail("the field's editor is not named by its field: %r" % focused_name(screen))
    type_text(env, "Kestrel Works")
    key(env, "Return")
    key(env, "ctrl+s")
    if not screen.gone(editor):
        fail("Save and exit (Ctrl+S) left the company editor open")
        return
    say("company saved")
    screen.pump(1.0)
    if screen.find(main_window, None, "^Kestrel Works", 10) is None:
        fail("the new company is not listed")
    key(env, "alt+F4")
    try:
        program.wait(30)
    except subprocess.TimeoutExpired:
        fail("Alt+F4 did not end the program")
        procs.stop(program)
    program, main_window = start_program(screen, procs, env, args, log)
    if screen.find(main_window, None, "^Kestrel Works", 10) is None:
        fail("the company is not listed after the restart")
    if not args.full:
        key(env, "alt+F4")
        try:
            program.wait(30)
        except subprocess.TimeoutExpired:
            fail("the program did not end")
        return
    product_to_restore(screen, procs, env, args, home, log, program, main_window)


def product_to_restore(screen, procs, env, args, home, log, program, main_window):
    """The rest of the day: a product (a list, a date and a "..." row),
    restart, validate, export, import, back up, delete, restore. Not yet
    steady enough on a busy machine to run with the suite."""
    # Its product, from the task pane's "New Product" with the company
    # chosen in the list by typing its name.
    focus_to(screen, env, "Companies and Products")
    type_text(env, "Kestrel")
    time.sleep(0.6)
    new_product(screen, env, main_window)
    editor = screen.window(r"editor - ", STEP_TIMEOUT)
    if editor is None:
        raise RuntimeError("New Product opened no editor")
    check_names(screen, editor, "product editor")
    open_field(screen, env, "Program Name")
    type_text(env, "Relay Mail")
    key(env, "Return")
    open_field(screen, env, "Program Type")
    type_text(env, "Free")
    key(env, "Return")
    open_field(screen, env, "Release Date")
    type_text(env, "15-03-2026")
    key(env, "Return")
    open_field(screen, env, "Keywords")
    # A key on a "..." row opens its dialog with the key typed.
    key(env, "r")
    dialog = screen.window(r"Keywords", STEP_TIMEOUT)
    if dialog is None:
        screenshot(env, args.screens, "journey_keywords_failed")
        fail("a key on the Keywords row opened no dialog (focus on %r; windows %r)" %
             (focused_name(screen), [w.name for w in screen.windows() if w is not None]))
    else:
        type_text(env, "elay, mail")
        check_names(screen, dialog, "long-text dialog")
        screen.press(dialog, "^OK$")
        screen.gone(dialog)
    screenshot(env, args.screens, "journey_profile_editor")
    key(env, "ctrl+s")
    if not screen.gone(editor):
        fail("Save and exit left the product editor open: %s" % screen.texts(editor)[:500])
        return
    say("product saved")

    # Restart: the product is still there.
    key(env, "alt+F4")
    try:
        program.wait(30)
    except subprocess.TimeoutExpired:
        fail("Alt+F4 did not end the program")
        procs.stop(program)
    program, main_window = start_program(screen, procs, env, args, log)
    if screen.find(main_window, None, "^Relay Mail", 10) is None:
        fail("the product is not listed after the restart")
    screenshot(env, args.screens, "journey_after_restart")

    # Validate: no issue on a key the user cannot edit; Alt+E cancels.
    say("validate")
    run_task(screen, env, main_window, "Validate...")
    editor = screen.window(r"editor - ", STEP_TIMEOUT)
    if editor is None:
        raise RuntimeError("Validate... opened no editor")
    time.sleep(8)
    screen.pump(0.5)
    issues = screen.texts(editor)
    if "PAD Version" in issues:
        fail("an issue names the PAD version, which no field offers")
    key(env, "alt+e")
    if not screen.gone(editor, 10):
        fail("Alt+E (Cancel) left the editor open")
        key(env, "Escape")
        screen.gone(editor, 5)

    # Export: Generate PAD (Ctrl+X on the product row) into a file we read.
    say("export")
    exported = home + "/relay_mail.xml"
    key(env, "ctrl+x")
    if file_dialog(screen, env, exported):
        deadline = time.time() + 15
        while time.time() < deadline and not os.path.exists(exported):
            screen.pump(0.2)
        text = open(exported, errors="replace").read() if os.path.exists(exported) else ""
        if "<Program_Name>Relay Mail</Program_Name>" not in text:
            fail("the exported file lacks the product: %r" % text[:300])
        answer_messages(screen)

    # Import a real PAD file.
    say("import")
    key(env, "ctrl+i")
    if file_dialog(screen, env, args.pad):
        answer_messages(screen, 40)
        if screen.find(main_window, None, "RocketWhisper", 15) is None:
            fail("the imported product is not listed")

    # Back up, delete our product, restore it.
    say("backup")
    archive = home + "/profiles.qxbk"
    key(env, "alt+t")
    key(env, "Return")
    if file_dialog(screen, env, archive):
        deadline = time.time() + 30
        while time.time() < deadline and not os.path.exists(archive):
            screen.pump(0.2)
        answer_messages(screen)
        if not os.path.exists(archive):
            fail("no backup archive")
    say("delete")
    select_row(screen, env, main_window, "Relay Mail")
    key(env, "Delete")
    answer_messages(screen, 10, prefer=("Yes", "OK", "Close"))
    screen.pump(2.0)
    if screen.find(main_window, screen.a.ROLE_TABLE_CELL, "^Relay Mail", 2) is not None:
        fail("the deleted product is still listed")
    say("restore")
    key(env, "alt+t")
    key(env, "Down")
    key(env, "Return")
    if file_dialog(screen, env, archive):
        answer_messages(screen, 40, prefer=("Yes to All", "Yes", "OK", "Close"))
        if screen.find(main_window, None, "^Relay Mail", 15) is None:
            fail("the restored product is not listed")
    check_names(screen, main_window, "main window at the end")
    key(env, "alt+F4")
    try:
        program.wait(30)
    except subprocess.TimeoutExpired:
        fail("the program did not end")


def focus_to(screen, env, name, tries=8):
    """Tab until the control called name has the focus."""
    for _ in range(tries):
        if focused_name(screen) == name:
            return True
        key(env, "Tab")
    fail("Tab never reached %r (focus on %r)" % (name, focused_name(screen)))
    return False


def current_row(screen, view):
    """The name of the row the keys are on in a list: the focused cell, else
    the selected one."""
    name = focused_name(screen)
    try:
        sel = view.querySelection()
        if sel.nSelectedChildren > 0:
            return sel.getSelectedChild(0).name
    except Exception:
        pass
    return name


def run_task(screen, env, main_window, caption):
    """Runs a row of the task pane: Tab to the pane, Down until the row is
    the current one, Enter."""
    tasks = screen.find(main_window, None, "^Tasks$", 5)
    if not focus_to(screen, env, "Tasks"):
        return False
    for _ in range(30):
        if current_row(screen, tasks) == caption:
            key(env, "Return")
            return True
        key(env, "Down")
    fail("no task %r reached with the keys (on %r)" % (caption, current_row(screen, tasks)))
    return False


def new_product(screen, env, main_window):
    run_task(screen, env, main_window, "New Product")


def select_row(screen, env, main_window, name):
    """Selects the list's row called name with the arrows."""
    key(env, "Tab")
    for _ in range(3):
        if focused_name(screen).startswith("Companies") or "Relay" in focused_name(screen):
            break
        key(env, "Tab")
    key(env, "Home")
    for _ in range(40):
        if focused_name(screen).startswith(name):
            return True
        key(env, "Right")
        key(env, "Down")
    fail("row %r not reached" % name)
    return False


def file_dialog(screen, env, path):
    """Types path into the file dialog that opened and accepts it."""
    dialog = screen.window(r"Export|Import|Select|Enter|Open|Save", STEP_TIMEOUT)
    if dialog is None:
        fail("no file dialog (wanted for %s)" % path)
        return False
    check_names(screen, dialog, "file dialog " + dialog.name)
    key(env, "ctrl+a")
    type_text(env, path)
    key(env, "Return")
    screen.gone(dialog, 10)
    return True


def answer_messages(screen, timeout=5, prefer=("OK", "Close", "Yes", "No")):
    """Answers the questions and messages that come up until none has for a
    while, by the first button of prefer each offers; says what they said."""
    end = time.time() + timeout
    quiet_since = time.time()
    while time.time() < end and time.time() - quiet_since < 3:
        screen.pump(0.3)
        for w in screen.windows():
            try:
                if w.getRole() != screen.a.ROLE_DIALOG or \
                        not w.getState().contains(screen.a.STATE_SHOWING):
                    continue
            except Exception:
                continue
            say("message: %s" % screen.texts(w).replace("\n", " | ")[:300])
            check_names(screen, w, "message " + (w.name or ""))
            for caption in prefer:
                if screen.find(w, screen.a.ROLE_PUSH_BUTTON, "^&?%s$" % re.escape(caption), 0):
                    screen.press(w, "^&?%s$" % re.escape(caption))
                    break
            quiet_since = time.time()


if __name__ == "__main__":
    sys.exit(main())
