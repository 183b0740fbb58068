#!/usr/bin/env python3
"""Starts meeting-monitor and reacts to the meetings it reports.

    monitor_client.py [PATH-TO-MEETING-MONITOR]

Without a path, `meeting-monitor` is looked up on PATH. Replace on_start and on_end with what your
program does: start a recording, set a status, light a lamp. Stops the monitor on Ctrl-C or
SIGTERM. Whatever the monitor writes on standard error (only when MEETING_MONITOR_EXPLAIN=1 asks
it to) is shown, and an exit that nobody asked for is reported with its status.
"""
import asyncio
import json
import signal
import sys


def on_start(app: str, method: str, mic_active: bool) -> None:
    how = "in a browser tab" if method == "url" else "in the app, microphone on"
    print(f"meeting started: {app} ({how})", flush=True)


def on_end(app: str) -> None:
    print(f"meeting ended: {app}", flush=True)


def describe(returncode: int) -> str:
    return f"signal {-returncode}" if returncode < 0 else f"status {returncode}"


async def main() -> int:
    program = sys.argv[1] if len(sys.argv) > 1 else "meeting-monitor"
    try:
        monitor = await asyncio.create_subprocess_exec(
            program, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE)
    except OSError as error:
        print(f"cannot start {program}: {error.strerror or error}", file=sys.stderr)
        return 127

    stop = asyncio.Event()
    stopping = False
    loop = asyncio.get_running_loop()

    def request_stop() -> None:
        nonlocal stopping
        stopping = True
        stop.set()

    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, request_stop)

    async def read_events() -> None:
        # One JSON object per line; the keys come in any order.
        async for raw in monitor.stdout:
            try:
                event = json.loads(raw)
            except json.JSONDecodeError:
                continue
            if event.get("event") == "meeting_start":
                on_start(event["app"], event["method"], event["micActive"])
            elif event.get("event") == "meeting_end":
                on_end(event["app"])
        stop.set()  # the monitor's output ended: it is gone

    async def show_errors() -> None:
        # Each of the monitor's own lines there starts with "meeting-monitor: ".
        async for raw in monitor.stderr:
            print(raw.decode(errors="replace").rstrip("\n"), file=sys.stderr, flush=True)

    reader = asyncio.create_task(read_events())
    errors = asyncio.create_task(show_errors())
    await stop.wait()
    reader.cancel()
    if monitor.returncode is None and stopping:
        monitor.terminate()
    returncode = await monitor.wait()
    await errors
    if not stopping:
        # The monitor never ends by itself: this is worth telling, and a real program would start
        # it again after a pause.
        print(f"meeting-monitor ended unexpectedly ({describe(returncode)})", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
