#!/usr/bin/python3
# Tours every page of the console over the accessibility bus, as a screen reader reads it, against
# the real agent and simulators in a private root, and checks that each page's values are read
# with what the simulators hold: disk models, enclosure fan speeds, array names, the agent's address.
#   a11y_pages_test.py BIN_DIR LIB_DIR ARTEFACT_DIR
# Runs itself again inside its own session bus; Xvfb picks its own display (-displayfd).
import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def skip(why):
    print("SKIPPED: " + why)
    sys.exit(SKIP)


def poll(what, seconds, step=0.2):
    """what() until it gives something true, for at most seconds; its last answer."""
    deadline = time.monotonic() + seconds
    got = what()
    while not got and time.monotonic() < deadline:
        time.sleep(step)
        got = what()
    return got


def read_line(fd, seconds):
    """One line from fd, read up to its newline (a writer may send it in pieces), for at most
    seconds; "" when none came whole."""
    deadline = time.monotonic() + seconds
    got = b""
    while b"\n" not in got:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            return ""
        chunk = os.read(fd, 64)
        if not chunk:
            return ""
        got += chunk
    return got.split(b"\n", 1)[0].decode().strip()


def outer(bin_dir, lib_dir, artefacts):
    for tool in ("Xvfb", "dbus-run-session", "xdotool"):
        if not shutil.which(tool):
            skip(tool + " is not installed")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        skip("python3-pyatspi is not installed")
    root = tempfile.mkdtemp(prefix="kelm-a11y-")
    env = dict(os.environ, KELM_ROOT=root, KELM_BROADCAST="127.0.0.1",
               KELM_PORT_BASE=str(random.randrange(20000, 60000, 8)))
    sim = os.path.join(bin_dir, "kelmsim")
    agent = None
    xvfb = None
    log = open(os.path.join(root, "programs.log"), "w")
    try:
        subprocess.run([sim, "start"], env=env, check=True, stdout=log, stderr=log)
        subprocess.run([sim, "fault", "handshake", "warm"], env=env, stdout=log, stderr=log)
        for component in ("libbrask.so", "libtirrow.so", "libvantrel.so"):
            path = os.path.join(lib_dir, component)
            if not os.path.exists(path):
                skip(component + " is not built")
            subprocess.run([os.path.join(bin_dir, "kelmregsvr"), "-s", path], env=env, check=True, stdout=log, stderr=log)
        subprocess.run([os.path.join(bin_dir, "halvorn"), "-i", "admin", "admin", "-s"], env=env, check=True,
                       stdout=log, stderr=log)
        # The console reaches the agent's local objects through their registration.
        subprocess.run([os.path.join(bin_dir, "halvorn"), "-RegServer"], env=env, stdout=log, stderr=log)
        agent = subprocess.Popen([os.path.join(bin_dir, "halvorn")], env=env, stdout=log, stderr=log)
        client = os.path.join(bin_dir, "kelm-agent-client")
        subprocess.run([client, "announce"], env=env, stdout=log, stderr=log)
        if not poll(lambda: subprocess.run([client, "list", "admin", "admin"], env=env, stdout=log,
                                           stderr=log).returncode == 0, 20):
            print("the agent did not answer a logon")
            return 1
        status = subprocess.run([sim, "status"], env=env, capture_output=True, text=True).stdout
        with open(os.path.join(root, "simulators.txt"), "w") as f:
            f.write(status)
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x960x24", "-nolisten", "tcp"],
                                pass_fds=(w,), stdout=log, stderr=log)
        os.close(w)
        # Xvfb writes the number and its newline apart, and ends when it cannot write the newline:
        # the pipe stays open until the whole line is read.
        display = read_line(r, 30)
        os.close(r)
        if not display or xvfb.poll() is not None:
            print("Xvfb gave no display")
            return 1
        env["DISPLAY"] = ":" + display
        print("display", env["DISPLAY"], file=sys.stderr, flush=True)
        inner = subprocess.run(["dbus-run-session", "--", sys.executable, __file__, "--inner", bin_dir, root, artefacts],
                               env=env)
        if inner.returncode and inner.returncode != SKIP:
            log.flush()
            print("Xvfb", "still running" if xvfb.poll() is None else "ended with %s" % xvfb.returncode,
                  file=sys.stderr, flush=True)
        return inner.returncode
    finally:
        if xvfb:
            xvfb.terminate()
            xvfb.wait()
        if agent:
            agent.terminate()
            agent.wait()
        subprocess.run([sim, "stop"], env=env, stdout=log, stderr=log)
        log.close()
        if os.environ.get("KELM_KEEP_ROOT") is None:
            shutil.rmtree(root, ignore_errors=True)


def inner(bin_dir, root, artefacts):
    import pyatspi

    # The session bus starts the accessibility bus on this first call; the console joins it only
    # if it is up when the console starts.
    poll(lambda: subprocess.run(["dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply", "/org/a11y/bus",
                                 "org.a11y.Bus.GetAddress"], capture_output=True).returncode == 0, 5, 0.1)
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    log = open(os.path.join(root, "kelm.log"), "w")
    kelm = subprocess.Popen([os.path.join(bin_dir, "kelm")], env=env, stdout=log, stderr=log)

    def xdo(*args):
        # A search walks every window, and one that goes away meanwhile fails the whole walk with an X
        # error: that walk is tried again, a few times.
        for attempt in range(5):
            try:
                done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
            except subprocess.TimeoutExpired:
                return ""
            if not done.returncode:
                return done.stdout.strip()
            say("xdotool", *args, "failed:", done.stderr.strip())
            if "BadWindow" not in done.stderr:
                return done.stdout.strip()
            time.sleep(0.5)
        return ""

    def say(*what):
        print(*what, file=sys.stderr, flush=True)

    def app():
        for a in pyatspi.Registry.getDesktop(0):
            if a is not None and a.name in ("kelm", "Kelm"):
                return a
        return None

    def find(node, test, depth=0):
        if node is None or depth > 40:
            return None
        try:
            if test(node):
                return node
            children = list(node)
        except Exception:
            return None
        for c in children:
            got = find(c, test, depth + 1)
            if got is not None:
                return got
        return None

    def names(node, out, depth=0):
        """The names a reader reads below node: those of the objects shown."""
        if node is None or depth > 40:
            return out
        try:
            if node.getState().contains(pyatspi.STATE_SHOWING):
                if node.name:
                    out.append(node.name)
                # A field is read by its text.
                if node.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY):
                    text = node.queryText().getText(0, -1)
                    if text:
                        out.append(text)
            children = list(node)
        except Exception:  # the page changed while it was read
            return out
        for c in children:
            names(c, out, depth + 1)
        return out

    found = {}

    def named(name, test=lambda n: True):
        """The object of that name, found once and kept while it stays."""
        node = found.get(name)
        try:
            if node is not None and node.name == name:
                return node
        except Exception:
            pass
        node = find(app(), lambda n: n.name == name and test(n))
        found[name] = node
        return node

    def outline(selected=False):
        """The outline's rows; with selected, the row that is selected (None when none is)."""
        tree = named("Outline", lambda n: n.getRole() in (pyatspi.ROLE_TREE, pyatspi.ROLE_TREE_TABLE))
        if tree is None:
            return None
        try:
            table = tree.queryTable()
            cells = [table.getAccessibleAt(i, 0) for i in range(min(table.nRows, 2000))]
            if selected:
                return next((i for i, c in enumerate(cells) if c.getState().contains(pyatspi.STATE_SELECTED)), None)
            return [c.name for c in cells]
        except Exception:
            return None

    def menu_open():
        """Whether a menu shows its items (the menu bar's node menu, opened with Alt+R)."""
        def shown(node, depth=0):
            if node is None or depth > 12:
                return False
            try:
                if node.getRole() == pyatspi.ROLE_MENU_ITEM and node.getState().contains(pyatspi.STATE_SHOWING) and \
                        node.parent.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_POPUP_MENU):
                    return True
                children = list(node)
            except Exception:
                return False
            return any(shown(c, depth + 1) for c in children)
        return shown(app())

    def page():
        pane = named("Properties")
        return names(pane, []) if pane is not None else []

    failures = []
    try:
        win = xdo("search", "--sync", "--onlyvisible", "--name", "Velkari Array Management")
        if not win:
            print("the console window did not appear")
            return 1
        win = win.splitlines()[0]
        say("window", win)
        settled = lambda: (lambda o: o if o and "Please wait ..." not in o else None)(outline())
        say("outline", poll(settled, 20))
        # A virtual X server has no window manager to activate a window: the focus is set directly.
        xdo("windowfocus", "--sync", win)
        # Login from the menu bar's node menu (Alt+R, RAIDMachine), the agent selected: the row
        # below the console root.
        xdo("key", "Down")
        if poll(lambda: outline(selected=True) == 1, 10) is not True:
            print("the agent's row could not be selected")
            return 1
        xdo("key", "alt+r")
        if not poll(menu_open, 10):
            print("the RAIDMachine menu did not open")
            return 1
        xdo("key", "l")
        login = xdo("search", "--sync", "--onlyvisible", "--name", "Login to")
        if not login:
            print("the Login dialog did not open")
            return 1
        xdo("windowfocus", "--sync", login.splitlines()[0])
        xdo("type", "--delay", "20", "admin")
        xdo("key", "Tab")
        xdo("type", "--delay", "20", "admin")
        xdo("key", "Return")
        say("logged on")
        # "*" opens every listed folder; folders listed meanwhile are opened by the next one.
        count = 0
        for _ in range(15):
            xdo("key", "asterisk")
            rows = poll(settled, 30)
            if rows and len(rows) == count:
                break
            count = len(rows or [])
        rows = outline() or []
        say(len(rows), "rows")
        xdo("key", "ctrl+Home")
        read = {}
        for i, row in enumerate(rows):
            if i:
                xdo("key", "Down")
            if poll(lambda: outline(selected=True) == i, 10) is not True:
                failures.append("the outline's selection did not reach %s" % row)
            # The page follows the outline's selection; it is read once it has settled: two reads
            # a moment apart that agree, for at most a few seconds.
            last = []
            settle_by = time.monotonic() + 5
            while time.monotonic() < settle_by:
                time.sleep(0.2)
                now = page()
                if now and now == last:
                    break
                last = now
            read.setdefault(row, last)
            say(row, "|".join(last)[:200])
        with open(os.path.join(artefacts, "a11y-pages.txt"), "w") as f:
            for row, said in read.items():
                f.write(row + "\n  " + " | ".join(said) + "\n")
        everything = [n for said in read.values() for n in said]
        status = open(os.path.join(root, "simulators.txt")).read()
        # What the simulators hold: each disk's page reads its model, each named array's page its
        # name in its name field, some page the agent's address and the enclosures' fan speeds.
        models = set(re.findall(r'"((?:SV|MV)-DISK \d+)"', status))
        models |= {m.strip() for m in re.findall(r"pos \d+ ([A-Z0-9 ]+),", status)}
        # The serial subsystem's arrays.
        arrays = set(re.findall(r'array \d+ "(\w+)"', status))
        shown = set()
        for row, said in read.items():
            held = re.search(r"\(([^()]+)\)$", row) or re.search(r"\\(.+)$", row)
            if not held or held.group(1) not in models:
                continue
            value = held.group(1)
            shown.add(value)
            if not any(value in n for n in said):
                failures.append("the page of %s does not read %r" % (row, value))
        for value in sorted(models - shown):
            failures.append("no page of the outline holds " + repr(value))
        for value in sorted(arrays):
            if not any(value == n for n in everything):
                failures.append("no page reads the array name " + repr(value))
        if not any("127.0.0.1" in n for n in everything):
            failures.append("no page reads the agent's address")
        # Fan speeds of the IOP enclosure, read on its painted page.
        for rpm in re.findall(r"enclosure 0x\w+ fan (\d+)", status):
            if not any(rpm in n for n in everything):
                failures.append("no page reads the fan speed " + rpm)
        if len(read) < 10:
            failures.append("only %d pages were toured" % len(read))
    finally:
        kelm.terminate()
        try:
            kelm.wait(20)
        except subprocess.TimeoutExpired:
            kelm.kill()
        log.close()
    for f in failures:
        print(f)
    print("%d pages read, %d faults" % (len(read), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2], sys.argv[3], sys.argv[4]))
    if len(sys.argv) != 4:
        print("usage: a11y_pages_test.py BIN_DIR LIB_DIR ARTEFACT_DIR", file=sys.stderr)
        sys.exit(2)
    os.makedirs(sys.argv[3], exist_ok=True)
    sys.exit(outer(sys.argv[1], sys.argv[2], sys.argv[3]))
