"""A Wayland desktop of the test's own: a headless sway (it refuses to run as
root, so it runs as a user the fixture creates), a session bus, PipeWire and
the desktop portal with its wlroots backend, as a sway desktop has them. The
other processes run as the test's own user and reach the compositor through
its socket. Everything ends with stop()."""
import glob
import os
import pwd
import shutil
import signal
import subprocess
import tempfile
import time

USER = "tulka-wayland"
PROGRAMS = {"sway": "sway", "swaybg": "swaybg", "swaymsg": "sway", "grim": "grim", "dbus-daemon": "dbus-daemon",
            "pipewire": "pipewire"}
PORTALS = ["/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-wlr",
           "/usr/libexec/xdg-desktop-portal-gtk"]


def wait_for(what, condition, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        got = condition()
        if got:
            return got
        time.sleep(0.05)
    raise RuntimeError("the Wayland desktop did not start: " + what)


class Sway:
    def __init__(self, width=800, height=600, background=None):
        missing = [pkg for prog, pkg in PROGRAMS.items() if not shutil.which(prog)]
        missing += [p for p in PORTALS if not os.path.exists(p)]
        if missing:
            raise RuntimeError("the Wayland tests need sway, swaybg, grim, dbus-daemon, pipewire and the portals "
                               "(tools/setup installs them); missing: " + ", ".join(missing))
        try:
            pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent", USER], check=True)
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="tulka-wayland-")
        os.chmod(self.tmp, 0o755)
        self.runtime = os.path.join(self.tmp, "run")
        os.mkdir(self.runtime, 0o700)
        shutil.chown(self.runtime, USER, USER)
        config = os.path.join(self.tmp, "sway.conf")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n" % (width, height))
            if background:
                f.write("output HEADLESS-1 bg %s stretch\n" % background)
            f.write("default_border none\nfocus_follows_mouse no\n")
        # Only the portals a sway desktop uses, whatever else the machine has
        # installed (the portal falls back to any backend that offers an interface).
        portals = os.path.join(self.tmp, "portals")
        os.mkdir(portals)
        for name in ("wlr.portal", "gtk.portal"):
            shutil.copy(os.path.join("/usr/share/xdg-desktop-portal/portals", name), portals)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_CURRENT_DESKTOP="sway",
                        XDG_DESKTOP_PORTAL_DIR=portals,
                        XDG_SESSION_TYPE="wayland", WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                        WLR_RENDERER="pixman", HOME=self.tmp)
        self.env.pop("DISPLAY", None)
        try:
            self.start(["sway", "-c", config], user=USER, log="sway.log")
            socket = wait_for("sway's socket (see %s/sway.log)" % self.tmp,
                              lambda: glob.glob(os.path.join(self.runtime, "wayland-*[0-9]")))
            self.env["WAYLAND_DISPLAY"] = os.path.basename(socket[0])
            self.env["SWAYSOCK"] = wait_for("sway's IPC socket", lambda: glob.glob(
                os.path.join(self.runtime, "sway-ipc.*.sock")))[0]
            bus = os.path.join(self.tmp, "bus")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus
            # The bus starts the portals on demand, with this environment.
            self.start(["dbus-daemon", "--session", "--nofork", "--address=" + self.env["DBUS_SESSION_BUS_ADDRESS"]],
                       log="dbus.log")
            wait_for("the session bus", lambda: os.path.exists(bus))
            self.start(["pipewire"], log="pipewire.log")
            wait_for("PipeWire", lambda: glob.glob(os.path.join(self.runtime, "pipewire-0")))
            if background:
                wait_for("the background", lambda: self.swaymsg("-t", "get_outputs").find("HEADLESS-1") >= 0)
        except Exception as e:
            logs = ""
            for log in glob.glob(os.path.join(self.tmp, "*.log")):
                with open(log, errors="replace") as f:
                    logs += "\n--- %s:\n%s" % (os.path.basename(log), f.read()[-2000:])
            self.stop()
            raise RuntimeError(str(e) + logs) from None

    def start(self, argv, log, user=None):
        with open(os.path.join(self.tmp, log), "wb") as out:
            # A user of its own: uid, gid and groups (sway checks it cannot become root again).
            as_user = dict(user=user, group=user, extra_groups=[]) if user else {}
            self.procs.append(subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=out,
                                               stderr=subprocess.STDOUT, start_new_session=True, **as_user))

    def swaymsg(self, *args):
        return subprocess.run(["swaymsg", *args], env=self.env, capture_output=True, text=True, timeout=10).stdout

    def pointer(self, *commands):
        """Moves and presses sway's own pointer, as a person's mouse would."""
        for c in commands:
            self.swaymsg("seat", "seat0", "cursor", *c.split())
            time.sleep(0.1)

    def grim(self, path):
        subprocess.run(["grim", path], env=self.env, check=True, timeout=20)

    def stop(self):
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()
        # The bus started the portals: they are known by the bus in their environment.
        mark = ("DBUS_SESSION_BUS_ADDRESS=" + self.env.get("DBUS_SESSION_BUS_ADDRESS", "-")).encode() + b"\0"
        for environ in glob.glob("/proc/[0-9]*/environ"):
            try:
                with open(environ, "rb") as f:
                    if mark in f.read():
                        os.kill(int(environ.split("/")[2]), signal.SIGTERM)
            except (OSError, ValueError):
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)


class BareBus:
    """A session bus of the test's own on which nothing can be started on
    demand: only what the test puts there answers."""

    def __init__(self, folder, user=None):
        path = os.path.join(folder, "bare-bus")
        self.address = "unix:path=" + path
        config = path + ".conf"
        with open(config, "w") as f:
            f.write('<busconfig><type>session</type><listen>%s</listen><auth>EXTERNAL</auth>'
                    '<policy context="default"><allow send_destination="*" eavesdrop="true"/>'
                    '<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>' % self.address)
        # Another user's session has a bus of that user's own.
        ids = dict(user=user, group=user, extra_groups=[]) if user is not None else {}
        self.proc = subprocess.Popen(["dbus-daemon", "--nofork", "--config-file=" + config],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, **ids)
        wait_for("a bare session bus", lambda: os.path.exists(path), 10)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)

