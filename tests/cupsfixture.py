"""The throwaway cupsd of the printing tests, for Python tests."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "throwaway-cupsd")


def start(folder):
    """Starts a cupsd of its own in `folder`; returns its CUPS_SERVER socket. It
    stops by itself when this process ends."""
    out = subprocess.run([SCRIPT, "start", folder, str(os.getpid())], capture_output=True, text=True, timeout=120)
    if out.returncode != 0:
        raise RuntimeError("the throwaway cupsd did not start: " + out.stderr + out.stdout)
    values = dict(line.split("=", 1) for line in out.stdout.splitlines() if "=" in line)
    return values["CUPS_SERVER"]


def stop(folder):
    subprocess.run([SCRIPT, "stop", folder], timeout=60)
