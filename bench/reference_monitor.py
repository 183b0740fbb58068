#!/usr/bin/env python3
"""For scale: the monitor's idle work as a plain Python loop. Every 2 s it lists the user's
processes by name from /proc and asks the audio server which sources run; after each round it
appends a byte to the file named by its argument, so that rounds can be counted."""
import os
import subprocess
import sys
import time


def processes():
    uid = os.getuid()
    names = []
    for entry in os.scandir("/proc"):
        if not entry.name.isdigit():
            continue
        try:
            if entry.stat().st_uid != uid:
                continue
            with open(f"/proc/{entry.name}/comm") as comm:
                names.append(comm.read().strip())
        except OSError:
            pass
    return names


def running_sources():
    listing = subprocess.run(["pactl", "list", "short", "sources"],
                             capture_output=True, text=True).stdout
    return [line.split("\t")[1] for line in listing.splitlines() if line.endswith("RUNNING")]


def main():
    rounds = sys.argv[1]
    while True:
        processes()
        running_sources()
        with open(rounds, "a") as out:
            out.write(".")
        time.sleep(2)


if __name__ == "__main__":
    main()
