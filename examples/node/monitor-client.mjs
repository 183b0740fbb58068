#!/usr/bin/env node
// Starts meeting-monitor and reacts to the meetings it reports.
//
//     node monitor-client.mjs [PATH-TO-MEETING-MONITOR]
//
// Without a path, `meeting-monitor` is looked up on PATH. Replace onStart and onEnd with what your
// program does. Stops the monitor on Ctrl-C or SIGTERM.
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
const monitor = spawn(program, [], { stdio: ["ignore", "pipe", "inherit"] });
monitor.on("error", (error) => {
  console.error(`cannot start ${program}: ${error.message}`);
  process.exit(1);
});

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

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => monitor.kill("SIGTERM"));
}
monitor.on("exit", () => process.exit(0));
