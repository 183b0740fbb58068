#!/usr/bin/env python3
"""Times the monitor from a change of the microphone to its line. The microphone is a source of
a private audio server, made to run by a recording client that is a stand-in meeting application
itself, launched from DESKTOP_FILE, so that each start and each stop of the recording is a
meeting's start or end. A change is dated by the server's own event for it, as `pactl subscribe`
reports it, and by the moment the recording client was started or killed.
Usage: mic_to_line.py MONITOR SOURCE TRIALS DESKTOP_FILE"""
import os
import queue
import random
import statistics
import subprocess
import sys
import threading
import time


def reader(stream, into):
    for line in stream:
        into.put((time.monotonic(), line))


def main():
    monitor_path, source, trials = sys.argv[1], sys.argv[2], int(sys.argv[3])
    launched = dict(os.environ, GIO_LAUNCHED_DESKTOP_FILE=sys.argv[4])
    lines, events = queue.Queue(), queue.Queue()
    monitor = subprocess.Popen([monitor_path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               text=True)
    subscriber = subprocess.Popen(["pactl", "subscribe"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
    for stream, into in ((monitor.stdout, lines), (subscriber.stdout, events)):
        threading.Thread(target=reader, args=(stream, into), daemon=True).start()
    time.sleep(3)
    from_event, from_toggle, missing = [], [], 0
    recorder = None
    try:
        for trial in range(trials):
            while not events.empty():
                events.get()
            toggled = time.monotonic()
            if recorder is None:
                recorder = subprocess.Popen(
                    ["sh", "-c", 'export GIO_LAUNCHED_DESKTOP_FILE_PID=$$; exec pacat --record '
                     '--device="$0"', source], env=launched,
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                expected = "meeting_start"
            else:
                recorder.kill()
                recorder.wait()
                recorder = None
                expected = "meeting_end"
            try:
                arrived, line = lines.get(timeout=5)
            except queue.Empty:
                missing += 1
                continue
            if expected not in line:
                missing += 1
                continue
            changed = None
            while not events.empty():
                when, text = events.get()
                if "on source #" in text and changed is None:
                    changed = when
            from_toggle.append(arrived - toggled)
            if changed is not None:
                from_event.append(arrived - changed)
            time.sleep(random.uniform(0.3, 1.5))
    finally:
        if recorder is not None:
            recorder.kill()
        monitor.terminate()
        subscriber.terminate()

    def describe(values):
        if not values:
            return "none"
        return (f"median {statistics.median(values):.3f} s, "
                f"range {min(values):.3f}-{max(values):.3f} s over {len(values)}")

    print(f"  from the server's event: {describe(from_event)}")
    print(f"  from the recording's start or kill: {describe(from_toggle)}")
    print(f"  trials without their line: {missing}")


if __name__ == "__main__":
    main()
