# SPDX-License-Identifier: Apache-2.0
# Copyright (C) 2026 The tavrin project
# The demo's short run, as the README's first command runs it: every step, the page in a
# headless browser, a failing step, Ctrl-C; each time nothing may be left running or in the
# temporary folder.
# Usage: demo_test.py BUILD_DIR SOURCE_DIR WORK_DIR
# Exits 77 (skipped) when a program the demo or its check needs is not installed.
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

import page_check

BUILD, SOURCE, WORK = (os.path.abspath(arg) for arg in sys.argv[1:4])
STEPS = ["== set-up", "== service manager", "== sensors: the sensor service", "== display:",
         "== audio layer:", "== service:", "== pairing:", "== stop:", "== plots:", "== page"]


def session_processes(session):
    """Processes of the session the demo led, itself included if still there."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # After the name: state, parent, process group, session.
        if int(fields[3]) == session and fields[0] != "Z":
            found.append(int(entry))
    return found


class Run:
    """One run of scripts/demo --short in a session of its own, with its own output and
    temporary folders."""

    def __init__(self, name, env=None):
        self.out = os.path.join(WORK, name, "out")
        self.tmp = os.path.join(WORK, name, "tmp")
        shutil.rmtree(os.path.join(WORK, name), ignore_errors=True)
        os.makedirs(self.tmp)
        environment = dict(os.environ, TAVRIN_DEMO_DIR=self.out, TMPDIR=self.tmp, **(env or {}))
        self.process = subprocess.Popen(
            [os.path.join(SOURCE, "scripts", "demo"), "--short", BUILD], env=environment,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            start_new_session=True, text=True)
        self.output = ""

    def read_until(self, text):
        """Reads the output until a line that begins with `text`; False when it ended first."""
        for line in self.process.stdout:
            self.output += line
            if line.startswith(text):
                return True
        return False

    def finish(self, timeout=120):
        try:
            rest, _ = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            rest, _ = self.process.communicate()
        self.output += rest
        return self.process.returncode

    def leftovers(self):
        """What the run left: processes of its session, entries in its temporary folder."""
        return session_processes(self.process.pid), os.listdir(self.tmp)


class DemoRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.demo = Run("whole")
        cls.status = cls.demo.finish()

    def test_every_step_runs_and_the_page_comes_last(self):
        self.assertEqual(self.status, 0, self.demo.output)
        lines = self.demo.output.splitlines()
        at = [next((i for i, line in enumerate(lines) if line.startswith(step)), -1) for step in STEPS]
        self.assertNotIn(-1, at, self.demo.output)
        self.assertEqual(at, sorted(at), "steps out of order:\n" + self.demo.output)
        self.assertEqual(lines[-1], os.path.join(self.demo.out, "index.html"))

    def test_the_services_answer(self):
        for line in ["Found 3 services:", "\tsensors: [tavrin.demo.ISensors]", "\tdisplay: [tavrin.demo.IDisplay]",
                     "\taudio: [tavrin.demo.IAudio]", "Service display: found",
                     "# measured 880.000 Hz in the file the headset's PCM wrote", "# 3 frames posted"]:
            self.assertIn(line, self.demo.output)

    def test_the_agent_pairs_and_ends_on_the_release(self):
        device = "o:/org/tamsel/hci0/dev_00_1A_7D_DA_71_13"
        dialogue = [f"daemon -> agent   RequestPinCode {device}", "agent  -> daemon  return s:1234",
                    f"daemon -> agent   RequestPasskey {device}", "agent  -> daemon  return u:1234",
                    f"daemon -> agent   Authorize {device} s:0000110b-0000-1000-8000-00805f9b34fb",
                    "agent  -> daemon  return", "daemon -> agent   Cancel", "agent  -> daemon  return",
                    "daemon -> agent   Release", "agent  -> daemon  return",
                    "the agent left the bus without UnregisterAgent"]
        with open(os.path.join(self.demo.out, "pairing.txt")) as f:
            self.assertEqual(f.read().splitlines()[1:], dialogue)
        for line in ["  Pincode request for device " + device[2:], "  Request canceled", "  Agent has been released"]:
            self.assertIn(line, self.demo.output.splitlines())

    def test_nothing_is_left(self):
        self.assertEqual(self.demo.leftovers(), ([], []))

    def test_the_page_loads_in_the_browser(self):
        page = os.path.join(self.demo.out, "index.html")
        with tempfile.TemporaryDirectory(dir=WORK) as profile:
            report = page_check.inspect_page("file://" + page, profile)
        images = {os.path.basename(i["src"]): i for i in report["images"]}
        for name in ["frame-1-copy.png", "frame-2-flip-rotated.png", "frame-3-flip.png", "sensors-plot.png",
                     "tone-plot.png"]:
            self.assertIn(name, images)
        for image in report["images"]:
            self.assertTrue(image["complete"] and image["width"] > 0 and image["height"] > 0, image)
        links = report["links"]
        self.assertIn("file://" + os.path.join(self.demo.out, "headset.wav"), links)
        self.assertIn("file://" + os.path.join(self.demo.out, "services.txt"), links)
        self.assertIn("file://" + os.path.join(self.demo.out, "pairing.txt"), links)
        for link in links:
            self.assertTrue(link.startswith("file://" + self.demo.out + "/"), link)
            path = link[len("file://"):]
            self.assertTrue(os.path.isfile(path) and os.path.getsize(path) > 0, link)


class DemoStops(unittest.TestCase):
    def test_a_failing_step_stops_the_run_with_its_output(self):
        # Without its compass driver the sensor service has no reading to give.
        run = Run("failing", {"TAVRIN_SIMKERNEL_FAULTS": "open:/dev/akm8973_aot:19"})
        status = run.finish()
        self.assertNotEqual(status, 0, run.output)
        self.assertIn("Couldn't open /dev/akm8973_aot (No such device)", run.output)
        self.assertIn('demo: "sensors" answered with status -61', run.output)
        self.assertIn('demo: step "service: the services listed, checked and called" failed', run.output)
        self.assertNotIn("== plots:", run.output)
        self.assertEqual(run.leftovers(), ([], []))

    def test_a_signal_ends_everything(self):
        # Ctrl-C reaches the whole foreground process group; a stop signal may reach the
        # script alone, which must then end what it started.
        for sig, whole_group, status in [(signal.SIGINT, True, 130), (signal.SIGTERM, False, 143)]:
            with self.subTest(signal=sig.name):
                run = Run("interrupted")
                self.assertTrue(run.read_until("== audio layer:"), run.output)
                if whole_group:
                    os.killpg(run.process.pid, sig)
                else:
                    run.process.send_signal(sig)
                self.assertEqual(run.finish(), status, run.output)
                self.assertEqual(run.leftovers(), ([], []))


if __name__ == "__main__":
    # Each program the run needs, with the group of scripts/setup that installs it.
    missing = {program: group for program, group in [("chromium", "browser"), ("gnuplot", "demo")]
               if not shutil.which(program)}
    if missing:
        print("demo_test: skipped, not installed: " +
              ", ".join(f"{program} (scripts/setup {group})" for program, group in missing.items()))
        sys.exit(77)
    unittest.main(argv=sys.argv[:1], verbosity=2)
