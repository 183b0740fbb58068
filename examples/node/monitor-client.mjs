#!/usr/bin/env node
// Starts meeting-monitor and reacts to the meetings it reports.
//
//     node monitor-client.mjs [PATH-TO-MEETING-MONITOR]
//
// Without a path, `meeting-monitor` is looked up on PATH. Replace onStart and onEnd with what your
// program does. Stops the monitor on Ctrl-C or SIGTERM. Whatever the monitor writes on standard
// error (only when MEETING_MONITOR_EXPLAIN=1 asks it to) is shown, and an exit that nobody asked
// for is reported with its status.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";

function onStart(app, method, micActive) {
  const how = method === "url" ? "in a browser tab" : "in the app, microphone on";
  console.log(`meeting started: ${app} (${how})`);
}

function onEnd(app) {
  console.log(`meeting ended: ${app}`);
}

const program = process.argv[2] ?? "meeting-monitor";
const monitor = spawn(program, [], { stdio: ["ignore", "pipe", "pipe"] });
monitor.on("error", (error) => {
  console.error(`cannot start ${program}: ${error.code === "ENOENT" ? "no such file" : error.message}`);
  process.exit(127);
});
// Each of the monitor's own lines there starts with "meeting-monitor: ".
createInterface({ input: monitor.stderr }).on("line", (line) => console.error(line));

// One JSON object per line; the keys come in any order.
const lines = createInterface({ input: monitor.stdout });
lines.on("line", (line) => {
  let event;
  try {
    event = JSON.parse(line);
  } catch {
    return;
  }
  if (event.event === "meeting_start") onStart(event.app, event.method, event.micActive);
  else if (event.event === "meeting_end") onEnd(event.app);
});

let stopping = false;
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    stopping = true;
    monitor.kill("SIGTERM");
  });
}
// "close" comes once the output streams are read to their end, so no line is lost.
monitor.on("close", (code, signal) => {
  if (stopping) process.exit(0);
  // The monitor never ends by itself: this is worth telling, and a real program would start it
  // again after a pause.
  console.error(`meeting-monitor ended unexpectedly (${signal ? `signal ${signal}` : `status ${code}`})`);
  process.exit(1);
});
