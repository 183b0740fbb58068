#!/usr/bin/env python3
"""Starts meeting-monitor and reacts to the meetings it reports.

    monitor_client.py [PATH-TO-MEETING-MONITOR]

Without a path, `meeting-monitor` is looked up on PATH. Replace on_start and on_end with what your
program does: start a recording, set a status, light a lamp. Stops the monitor on Ctrl-C or
SIGTERM.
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


async def main() -> int:
    program = sys.argv[1] if len(sys.argv) > 1 else "meeting-monitor"
    monitor = await asyncio.create_subprocess_exec(program, stdout=asyncio.subprocess.PIPE)

    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)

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

    reader = asyncio.create_task(read_events())
    await stop.wait()
    reader.cancel()
    if monitor.returncode is None:
        monitor.terminate()
    await monitor.wait()
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
